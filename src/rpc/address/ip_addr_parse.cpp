// Text parsing and name resolution of IpAddr.
#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rpc/address/ip_addr.h"

namespace tesk {

namespace {

// Longest host part of "host:port" that ParseIpPort accepts.
constexpr size_t kMaxHostPortText = 271;

// Reads an unsigned number in C notation (0x hexadecimal, leading 0 octal)
// after optional blanks and sign; text after the digits is ignored. False
// when there are no digits or the number does not fit in `limit`.
bool ReadNumber(const char *text, unsigned long limit, unsigned long *value) {
  const char *p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-') return false;  // a negative number is never a port or prefix
  if (*p == '+') ++p;
  // With one sign already consumed, this refuses a second sign or a blank, as in "+-5", which
  // strtoul would otherwise interpret itself.
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  // strtoul sets errno on overflow but does not reset it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char *end = nullptr;
  // Base 0 selects the notation from the prefix: "24" and "0x18" both give 24, while "010" gives
  // 8.
  unsigned long number = strtoul(p, &end, 0);
  if (end == p || errno == ERANGE || number > limit) return false;
  *value = number;
  return true;
}

// Numeric IPv4 or IPv6 text into `out`.
bool ParseNumeric(const char *text, IpAddr *out) {
  in_addr v4;
  if (inet_pton(AF_INET, text, &v4) == 1) {
    *out = IpAddr(ntohl(v4.s_addr));
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text, &v6) == 1) {
    *out = IpAddr::FromIpv6Bytes(v6.s6_addr, IPV6_ADDR_SIZE);
    return true;
  }
  return false;
}

}  // namespace

bool IpAddr::IsAllDigits(const char *text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

bool IpAddr::Parse(const char *text, bool numeric_only) {
  if (text == nullptr) return false;
  // ParseNumeric writes its output only on success, which is what preserves the old value when a
  // numeric-only parse fails. Resolve, in contrast, clears it before doing anything else.
  if (ParseNumeric(text, this)) return true;
  if (numeric_only) return false;
  return Resolve(text, 0);
}

bool IpAddr::PickResolved(const addrinfo *results) {
  Clear();
  IpAddr fallback;
  for (const addrinfo *ai = results; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr) continue;
    IpAddr candidate;
    candidate.FromSockaddr(ai->ai_addr);
    if (!candidate.IsValid()) continue;
    if (!candidate.IsLoopback() && !candidate.IsLinkLocal()) {
      *this = candidate;
      return true;
    }
    fallback = candidate;
  }
  *this = fallback;
  return IsValid();
}

bool IpAddr::Resolve(const char *name, int family) {
  Clear();
  if (name == nullptr || *name == '\0' || IsAllDigits(name)) return false;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *results = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &results) != 0) return false;
  bool found = PickResolved(results);
  // PickResolved has copied its choice into this object by now, so nothing refers to the list once
  // it is released.
  freeaddrinfo(results);
  return found;
}

bool IpAddr::ParsePrefixLength(const char *text, uint8_t *prefix) const {
  // A value without a family has no natural limit, so anything that fits in the byte is accepted,
  // including 0; with a family, 0 is refused.
  unsigned long limit = IsIpv4() ? 32 : IsIpv6() ? 128 : 255;
  unsigned long value = 0;
  if (!ReadNumber(text, limit, &value) || (IsValid() && value == 0)) {
    *prefix = 0;
    return false;
  }
  *prefix = static_cast<uint8_t>(value);
  return true;
}

bool IpAddr::ParseSubnet(const char *text, uint8_t *prefix) {
  const char *slash = strchr(text, '/');
  if (slash == nullptr) return false;
  const size_t host_length = static_cast<size_t>(slash - text);
  // The prefix limit must come from the address in the text, not from the value held before, so
  // the work is done on a separate object and copied over once both halves are good.
  IpAddr parsed;
  bool ok = false;
  if (host_length <= kMaxSubnetHostText) {
    char host[kMaxSubnetHostText + 1];
    memcpy(host, text, host_length);
    host[host_length] = '\0';
    ok = ParseNumeric(host, &parsed) || parsed.Resolve(host, 0);
  }
  uint8_t length = 0;
  if (ok) ok = parsed.ParsePrefixLength(slash + 1, &length);
  if (!ok) {
    Clear();
    *prefix = 0;
    return false;
  }
  *this = parsed;
  *prefix = length;
  return true;
}

bool ParseIpPort(const char *text, IpAddr *address, uint16_t *port) {
  address->Clear();
  // The last colon separates the port, so "::1:80" splits into "::1" and 80. For "[::1]:80" the
  // bracket tests below also trim the host to "::1".
  const char *colon = strrchr(text, ':');
  if (colon == nullptr) return false;
  const char *start = text[0] == '[' ? text + 1 : text;
  const char *end = colon;
  if (end > start && end[-1] == ']') --end;
  const size_t host_length = end > start ? static_cast<size_t>(end - start) : 0;
  if (host_length > kMaxHostPortText) return false;
  char host[kMaxHostPortText + 1];
  memcpy(host, start, host_length);
  host[host_length] = '\0';
  if (!ParseNumeric(host, address)) address->Resolve(host, 0);
  unsigned long number = 0;
  if (!ReadNumber(colon + 1, 65535, &number)) number = 0;
  *port = static_cast<uint16_t>(number);
  return address->IsValid() && number >= 1;
}

}  // namespace tesk
