// Value operations, text forms and hash of IpAddr.
#include "rpc/address/ip_addr.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/bounded_format.h"
#include "platform/error_numbers.h"
#include "rpc/runtime/murmur_hash.h"
#include "rpc/runtime/rpc_assert.h"

namespace tesk {

namespace {

// Both ends of the range are included.
bool AnyNonZero(const uint8_t *bytes, int from, int to) {
  for (int i = from; i <= to; ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

// Appends to a text buffer that holds a terminated text (or is full).
void Append(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void Append(char *buffer, size_t size, const char *format, ...) {
  size_t used = strnlen(buffer, size);
  // Stops when there is room for the terminator at most. strnlen returns `size` for a buffer
  // without a terminator, and this test covers that too.
  if (used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  FormatTextV(buffer + used, size - used, format, args);
  va_end(args);
}

}  // namespace

// The value is in host order with the first octet on top: 0x7F000001 prints as 127.0.0.1.
void Ipv4Addr::Format(char *buffer, size_t size) const {
  _snprintf(buffer, size, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF,
            (value >> 8) & 0xFF, value & 0xFF);
}

bool Ipv6Addr::operator==(const Ipv6Addr &other) const {
  return memcmp(bytes, other.bytes, IPV6_ADDR_SIZE) == 0;
}

void Ipv6Addr::CopyOut(uint8_t *out, size_t length) const {
  TESK_RPC_ASSERT(out != nullptr, "addrptr");
  TESK_RPC_ASSERT(length == IPV6_ADDR_SIZE, "addrlen == IPV6_ADDR_SIZE");
  memcpy(out, bytes, IPV6_ADDR_SIZE);
}

IpAddr::IpAddr(uint32_t ipv4) { SetIpv4(ipv4); }

// The bytes are kept in network order as given, unlike an IPv4 address, which SetIpv4 stores as a
// host-order number.
IpAddr IpAddr::FromIpv6Bytes(const uint8_t *bytes, size_t length) {
  TESK_RPC_ASSERT(bytes != nullptr, "addrptr");
  TESK_RPC_ASSERT(length == IPV6_ADDR_SIZE, "addrlen == IPV6_ADDR_SIZE");
  IpAddr result;
  memcpy(result.addr_, bytes, IPV6_ADDR_SIZE);
  result.family_ = AF_INET6;
  return result;
}

// The length alone decides the family: 4 bytes are an IPv4 address in network order, 16 an IPv6
// address, and anything else is refused with `out` untouched.
bool IpAddr::FromRawBytes(const void *bytes, size_t length, IpAddr *out) {
  if (bytes == nullptr || out == nullptr) return false;
  if (length == 4) {
    uint32_t network;
    memcpy(&network, bytes, 4);
    *out = IpAddr(ntohl(network));
    return true;
  }
  if (length == IPV6_ADDR_SIZE) {
    *out = FromIpv6Bytes(static_cast<const uint8_t *>(bytes), length);
    return true;
  }
  return false;
}

// Each word holds its eight bytes with the lowest address byte in the least significant place. For
// ::1 `low` is 0 and `high` is 0x0100000000000000, since byte 15 comes from the top of `high`.
IpAddr IpAddr::FromIpv6Words(uint64_t low, uint64_t high) {
  uint8_t bytes[IPV6_ADDR_SIZE];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(low >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(high >> (8 * i));
  }
  return FromIpv6Bytes(bytes, IPV6_ADDR_SIZE);
}

void IpAddr::ToIpv6Words(uint64_t *low, uint64_t *high) const {
  *low = 0;
  *high = 0;
  // Runs from the last byte down so that bytes 0 and 8 end up least significant, the reverse of
  // FromIpv6Words.
  for (int i = 7; i >= 0; --i) {
    *low = (*low << 8) | addr_[i];
    *high = (*high << 8) | addr_[8 + i];
  }
}

// The number goes into the first four bytes in host order and the rest is zeroed. Code that sends
// the address out has to apply htonl, as the conversions below do.
void IpAddr::SetIpv4(uint32_t value) {
  memset(addr_, 0, sizeof addr_);
  memcpy(addr_, &value, sizeof value);
  family_ = AF_INET;
  flags_ = 0;
}

void IpAddr::Clear() {
  memset(addr_, 0, sizeof addr_);
  family_ = 0;
  flags_ = 0;
}

uint32_t IpAddr::Ipv4() const {
  if (!IsIpv4()) return 0;
  uint32_t value;
  memcpy(&value, addr_, sizeof value);
  return value;
}

// Addresses of different families are unequal, and one with no family equals nothing, itself
// included. The flags take no part.
bool IpAddr::operator==(const IpAddr &other) const {
  if (IsIpv4() && other.IsIpv4()) return Ipv4() == other.Ipv4();
  if (IsIpv6() && other.IsIpv6()) {
    return memcmp(addr_, other.addr_, IPV6_ADDR_SIZE) == 0;
  }
  return false;
}

// A family other than AF_INET and AF_INET6 leaves the address unchanged.
void IpAddr::FromSockaddr(const sockaddr *sa) {
  TESK_RPC_ASSERT(sa != nullptr, "socaddr");
  if (sa->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
    SetIpv4(ntohl(in->sin_addr.s_addr));
  } else if (sa->sa_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    const uint8_t *b = in6->sin6_addr.s6_addr;
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
      SetIpv4(static_cast<uint32_t>(b[12]) << 24 | b[13] << 16 | b[14] << 8 |
              b[15]);
    } else {
      *this = FromIpv6Bytes(b, IPV6_ADDR_SIZE);
    }
  }
}

// Writes the form FromRawBytes reads. A larger buffer is accepted, and the bytes past the address
// are not touched.
bool IpAddr::ToRawBytes(void *buffer, size_t size) const {
  if (buffer == nullptr) return false;
  if (IsIpv4() && size >= 4) {
    uint32_t network = htonl(Ipv4());
    memcpy(buffer, &network, 4);
    return true;
  }
  if (IsIpv6() && size >= IPV6_ADDR_SIZE) {
    memcpy(buffer, addr_, IPV6_ADDR_SIZE);
    return true;
  }
  return false;
}

// An address with no family gives 0 and success, the wildcard in socket calls, while an IPv6
// address gives all ones together with kInvalid.
int IpAddr::ToInAddr(uint32_t *inaddr) const {
  TESK_RPC_ASSERT(inaddr != nullptr, "inaddr");
  if (IsIpv4()) {
    *inaddr = htonl(Ipv4());
    return 0;
  }
  if (IsIpv6()) {
    *inaddr = 0xFFFFFFFFu;
    return kInvalid;
  }
  *inaddr = 0;
  return 0;
}

// The counterpart for IPv6: no family gives sixteen zero bytes and success. An IPv4 address gives
// kInvalid and leaves the output unwritten.
int IpAddr::ToIn6Addr(uint8_t *in6addr) const {
  TESK_RPC_ASSERT(in6addr != nullptr, "in6addr");
  if (IsIpv6()) {
    memcpy(in6addr, addr_, IPV6_ADDR_SIZE);
    return 0;
  }
  if (IsIpv4()) return kInvalid;
  memset(in6addr, 0, IPV6_ADDR_SIZE);
  return 0;
}

// Takes the port in host order and returns the structure size that socket calls expect as the
// address length. It returns 0, with the storage zeroed, when there is no address.
socklen_t IpAddr::ToSockaddr(uint16_t port, sockaddr_storage *out) const {
  memset(out, 0, sizeof *out);
  if (IsIpv4()) {
    auto *in = reinterpret_cast<sockaddr_in *>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(Ipv4());
    return sizeof *in;
  }
  if (IsIpv6()) {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    memcpy(in6->sin6_addr.s6_addr, addr_, IPV6_ADDR_SIZE);
    return sizeof *in6;
  }
  return 0;
}

// An IPv4 address hashes to its own value. An IPv6 address is hashed through its text, so any
// change to what FormatIpv6 writes also changes the hashes.
uint64_t IpAddr::Hash() const {
  if (IsIpv4()) return Ipv4();
  if (!IsIpv6()) return 0;
  char text[kIpTextSize] = {};
  // The last byte is held back and stays 0 from the initialization, so strlen finds an end even if
  // the text fills its space.
  FormatIpv6(addr_, text, sizeof text - 1);
  return MurmurHash64A(text, static_cast<int32_t>(strlen(text)), 0x7fffffff);
}

bool IpAddr::IsLoopback() const {
  if (IsIpv4()) return (Ipv4() >> 16) == 0x7F00;
  if (IsIpv6()) {
    return !AnyNonZero(addr_, 0, 14) && addr_[15] == 1;
  }
  return false;
}

bool IpAddr::IsLinkLocal() const {
  // The upper 16 bits 0xA9FE are 169.254.
  if (IsIpv4()) return (Ipv4() >> 16) == 0xA9FE;
  if (IsIpv6()) return addr_[0] == 0xFE && addr_[1] == 0x80;
  return false;
}

bool IpAddr::IsInSubnet(const IpAddr &subnet, uint8_t prefix) const {
  if (family_ != subnet.family_ || !IsValid()) return false;
  if (IsIpv4()) {
    // Prefix 0 is refused, not taken as a match for everything; it would also shift a 32-bit value
    // by 32 below, which is undefined.
    if (prefix == 0 || prefix > 32) return false;
    const uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
    const uint32_t low = subnet.Ipv4() & mask;
    const uint32_t high = subnet.Ipv4() | ~mask;
    return low <= Ipv4() && Ipv4() <= high;
  }
  if (prefix == 0 || prefix > 128) return false;
  // The full bytes are compared at once and the leftover bits under a mask: prefix 60 means 7
  // bytes, then the upper 4 bits of byte 7 with mask 0xF0.
  const int whole = prefix / 8;
  if (memcmp(addr_, subnet.addr_, whole) != 0) return false;
  const int bits = prefix % 8;
  // Prefix 128 has to return here, since `whole` is then 16, one past the last address byte.
  if (bits == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits));
  return (addr_[whole] & mask) == (subnet.addr_[whole] & mask);
}

void IpAddr::Format(char *buffer, size_t size) const {
  TESK_RPC_ASSERT(buffer != nullptr, "buffer");
  memset(buffer, 0, size);
  if (IsIpv4()) {
    Ipv4Addr{Ipv4()}.Format(buffer, size);
  } else if (IsIpv6()) {
    FormatIpv6(addr_, buffer, size);
  } else {
    _snprintf(buffer, size, "Invalid IP");
  }
}

// Shortens leading zeros alone, in steps of four bytes, and writes later zeros out. 2001:db8::1
// therefore prints as 2001:0db8:0000:0000:0000:0000:0000:0001, while an address with just its last
// byte set, such as 0x1f, prints as ::1f.
void IpAddr::FormatIpv6(const uint8_t *b, char *buffer, size_t size) {
  TESK_RPC_ASSERT(buffer != nullptr, "buffer");
  if (AnyNonZero(b, 0, 3)) {
    _snprintf(buffer, size,
              "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:"
              "%02x%02x",
              b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
              b[10], b[11], b[12], b[13], b[14], b[15]);
  } else if (AnyNonZero(b, 4, 7)) {
    _snprintf(buffer, size, "::%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
              b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
              b[14], b[15]);
  } else if (AnyNonZero(b, 8, 11)) {
    _snprintf(buffer, size, "::%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[8],
              b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  } else if (AnyNonZero(b, 12, 14)) {
    _snprintf(buffer, size, "::%02x%02x:%02x%02x", b[12], b[13], b[14], b[15]);
  } else {
    _snprintf(buffer, size, "::%x", b[15]);
  }
}

// Appends to what the buffer already holds, so a non-empty buffer must contain terminated text on
// entry. Once it is full, the remaining lines are dropped without a sign.
void IpAddr::Dump(char *buffer, size_t size) const {
  if (size == 0) return;
  char text[kIpTextSize] = {};
  if (IsIpv4()) {
    Format(text, sizeof text);
    Append(buffer, size, "IPv4 Address: %s\n", text);
    Append(buffer, size, "IPv4 Value: %u\n", Ipv4());
  } else if (IsIpv6()) {
    FormatIpv6(addr_, text, sizeof text - 1);
    Append(buffer, size, "IPv6 Address: %s\n", text);
    Append(buffer, size, "IPv6 Bytes:\n");
    for (int i = 0; i < 16; ++i) {
      Append(buffer, size, "  S6ADDR[%d] = %02x\n", i, addr_[i]);
    }
    Append(buffer, size, "IPv6 Value:\n");
    uint64_t words[2];
    ToIpv6Words(&words[0], &words[1]);
    for (int i = 0; i < 2; ++i) {
      Append(buffer, size, "  ipv6[%d] = 02x%llx\n", i,
             static_cast<unsigned long long>(words[i]));
    }
  } else {
    Append(buffer, size, "IP Type: Invalid\n");
    // With no family there is nothing to hash or classify, so the common lines are skipped.
    return;
  }
  Append(buffer, size, "Hash Value: %llu\n",
         static_cast<unsigned long long>(Hash()));
  Append(buffer, size, "Is LoopBack: %s\n", IsLoopback() ? "True" : "False");
  Append(buffer, size, "Is LinkLocal: %s\n", IsLinkLocal() ? "True" : "False");
}

void IpAddr::Print() const {
  // The zero fill gives Dump the empty text it needs to append to.
  char buffer[1024] = {};
  Dump(buffer, sizeof buffer);
  printf("\n%s\n", buffer);
}

}  // namespace tesk
