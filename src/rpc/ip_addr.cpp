#include "rpc/ip_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "platform/bounded_format.h"

namespace tesk {

int IpAddr::Ipv6Family() { return AF_INET6; }

uint32_t IpAddr::Ipv4() const {
  uint32_t value;
  std::memcpy(&value, addr, 4);
  return value;
}

void IpAddr::SetIpv4(uint32_t host_order) {
  Clear();
  std::memcpy(addr, &host_order, 4);
  family = kIpv4Family;
}

void IpAddr::SetIpv6(const uint8_t bytes[16]) {
  Clear();
  std::memcpy(addr, bytes, 16);
  family = Ipv6Family();
}

bool IpAddr::IsLoopback() const {
  if (IsIpv4()) return (Ipv4() >> 16) == 0x7F00;
  if (IsIpv6()) {
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(addr, kLoopback, 16) == 0;
  }
  return false;
}

bool IpAddr::IsLinkLocal() const {
  if (IsIpv4()) return (Ipv4() >> 16) == 0xA9FE;
  if (IsIpv6()) return addr[0] == 0xFE && addr[1] == 0x80;
  return false;
}

bool IpAddr::SameAddress(const IpAddr &other) const {
  if (IsIpv4() && other.IsIpv4()) return Ipv4() == other.Ipv4();
  if (IsIpv6() && other.IsIpv6()) return std::memcmp(addr, other.addr, 16) == 0;
  return false;
}

namespace {

bool ParseNumeric(const char *text, IpAddr *out) {
  in_addr v4;
  if (inet_pton(AF_INET, text, &v4) == 1) {
    out->SetIpv4(ntohl(v4.s_addr));
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text, &v6) == 1) {
    out->SetIpv6(v6.s6_addr);
    return true;
  }
  return false;
}

bool AllDigits(const char *text) {
  if (*text == '\0') return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

bool FromSockaddr(const sockaddr *sa, IpAddr *out) {
  if (sa->sa_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(sa);
    out->SetIpv4(ntohl(v4->sin_addr.s_addr));
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const uint8_t *b = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapped, 12) == 0) {
      out->SetIpv4(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 |
                   uint32_t(b[14]) << 8 | b[15]);
    } else {
      out->SetIpv6(b);
    }
    return true;
  }
  return false;
}

}  // namespace

bool IpAddr::Parse(const char *text, bool numeric_only) {
  if (ParseNumeric(text, this)) return true;
  if (numeric_only) return false;
  return Resolve(text, 0);
}

bool IpAddr::Resolve(const char *name, int family_wanted) {
  Clear();
  if (AllDigits(name)) return false;
  addrinfo hints{};
  hints.ai_family = family_wanted;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *results = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &results) != 0) return false;
  bool found = false;
  for (addrinfo *r = results; r != nullptr; r = r->ai_next) {
    IpAddr candidate;
    if (!FromSockaddr(r->ai_addr, &candidate)) continue;
    *this = candidate;
    found = true;
    if (!candidate.IsLoopback() && !candidate.IsLinkLocal()) break;
  }
  freeaddrinfo(results);
  return found;
}

void IpAddr::FromIpAddrMsg(const fs::IpAddrMsg &msg) {
  if (msg.has_ipv4()) {
    SetIpv4(msg.ipv4().ip());
  } else if (msg.has_ipv6()) {
    uint8_t bytes[16] = {};
    const std::string &ip = msg.ipv6().ip();
    std::memcpy(bytes, ip.data(), ip.size() < 16 ? ip.size() : 16);
    SetIpv6(bytes);
  }
}

void IpAddr::ToIpAddrMsg(fs::IpAddrMsg *msg) const {
  if (IsIpv4()) {
    msg->mutable_ipv4()->set_ip(Ipv4());
  } else if (IsIpv6()) {
    msg->mutable_ipv6()->set_ip(reinterpret_cast<const char *>(addr), 16);
  }
}

bool IpAddr::EqualsIpAddrMsg(const fs::IpAddrMsg &msg) const {
  if (IsIpv4() && msg.has_ipv4()) return msg.ipv4().ip() == Ipv4();
  if (IsIpv6() && msg.has_ipv6()) {
    IpAddr other;
    other.FromIpAddrMsg(msg);
    return std::memcmp(addr, other.addr, 16) == 0;
  }
  return false;
}

void IpAddr::ToText(char *buffer, size_t size) const {
  if (IsIpv4()) {
    uint32_t v = Ipv4();
    FormatText(buffer, size, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF,
               (v >> 8) & 0xFF, v & 0xFF);
  } else if (IsIpv6()) {
    FormatIpv6(addr, buffer, size);
  } else if (size > 0) {
    buffer[0] = '\0';
  }
}

void FormatIpv6(const uint8_t b[16], char *buffer, size_t size) {
  auto any = [b](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (b[i] != 0) return true;
    }
    return false;
  };
  int first;
  if (any(0, 4)) {
    first = 0;
  } else if (any(4, 8)) {
    first = 4;
  } else if (any(8, 12)) {
    first = 8;
  } else if (any(12, 15)) {
    first = 12;
  } else {
    FormatText(buffer, size, "::%x", b[15]);
    return;
  }
  char text[64];
  size_t at = 0;
  if (first != 0) {
    text[at++] = ':';
    text[at++] = ':';
  }
  for (int i = first; i < 16; i += 2) {
    at += std::snprintf(text + at, sizeof(text) - at, "%02x%02x%s", b[i], b[i + 1],
                        i + 2 < 16 ? ":" : "");
  }
  FormatText(buffer, size, "%s", text);
}

bool ParseIpPort(const char *text, IpAddr *addr, uint16_t *port) {
  addr->Clear();
  const char *colon = std::strrchr(text, ':');
  if (colon == nullptr) return false;
  const char *start = text[0] == '[' ? text + 1 : text;
  const char *end = colon;
  if (end > start && end[-1] == ']') --end;
  char host[272];
  if (end < start || size_t(end - start) >= sizeof(host)) return false;
  std::memcpy(host, start, size_t(end - start));
  host[end - start] = '\0';
  if (!ParseNumeric(host, addr)) addr->Resolve(host, 0);
  char digits[6] = {};
  std::strncpy(digits, colon + 1, 5);
  *port = static_cast<uint16_t>(std::strtoul(digits, nullptr, 0));
  return addr->IsValid() && *port >= 1;
}

}  // namespace tesk
