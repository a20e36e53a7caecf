// The address value type of the transport: one IPv4 or IPv6 address, or none.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct addrinfo;

namespace tesk {
namespace fs {
class AssignForTabletRequest;
class IPAddress;
class IpAddrMsg;
}  // namespace fs

constexpr size_t IPV6_ADDR_SIZE = 16;
// Room for the dotted-quad text and for the IPv6 text of IpAddr::FormatIpv6.
constexpr size_t kIpv4TextSize = 16;
constexpr size_t kIpTextSize = 65;
// Longest host part that the parsers accept (their copy buffers hold one
// more byte for the terminator).
constexpr size_t kMaxSubnetHostText = 79;

// An IPv4 address as a host-order number, first octet in the top byte.
struct Ipv4Addr {
  uint32_t value = 0;

  bool operator==(const Ipv4Addr &other) const { return value == other.value; }
  // "%u.%u.%u.%u", first octet first; cut to `size` like _snprintf.
  void Format(char *buffer, size_t size) const;
};

// An IPv6 address: 16 bytes in network order.
struct Ipv6Addr {
  uint8_t bytes[IPV6_ADDR_SIZE] = {};

  bool operator==(const Ipv6Addr &other) const;
  // Copies the 16 bytes out; `length` must be IPV6_ADDR_SIZE.
  void CopyOut(uint8_t *out, size_t length) const;
};

class IpAddr {
 public:
  static constexpr uint8_t kVirtual = 0x01;  // read from `virtualipaddr`

  IpAddr() = default;
  // IPv4 from a host-order number.
  explicit IpAddr(uint32_t ipv4);
  // IPv6 from 16 bytes in network order (`length` must be 16).
  static IpAddr FromIpv6Bytes(const uint8_t *bytes, size_t length);
  // 4 bytes (IPv4, network order) or 16 (IPv6); false for any other length.
  static bool FromRawBytes(const void *bytes, size_t length, IpAddr *out);
  // Bytes 0-7 from `low`, 8-15 from `high`, each least significant first.
  static IpAddr FromIpv6Words(uint64_t low, uint64_t high);

  void Clear();
  bool IsValid() const { return family_ == AF_INET || family_ == AF_INET6; }
  bool IsIpv4() const { return family_ == AF_INET; }
  bool IsIpv6() const { return family_ == AF_INET6; }
  int32_t family() const { return family_; }
  uint8_t flags() const { return flags_; }
  void set_flags(uint8_t flags) { flags_ = flags; }
  bool IsVirtual() const { return (flags_ & kVirtual) != 0; }
  // Host-order IPv4 value (0 unless IPv4).
  uint32_t Ipv4() const;
  // The 16 address bytes (IPv6 in network order).
  const uint8_t *Ipv6Bytes() const { return addr_; }
  bool EqualsIpv4(uint32_t value) const { return IsIpv4() && Ipv4() == value; }

  // Equal when both are IPv4 with the same value or both IPv6 with the same
  // bytes; the flag byte does not take part.
  bool operator==(const IpAddr &other) const;
  bool operator!=(const IpAddr &other) const { return !(*this == other); }

  // IPv4 as is; IPv6 as is except that an IPv4-mapped address becomes IPv4;
  // any other family leaves the value unchanged. `sa` must not be null.
  void FromSockaddr(const sockaddr *sa);
  // Writes 4 bytes (IPv4, network order) or 16; false without an address or
  // when `size` is too small.
  bool ToRawBytes(void *buffer, size_t size) const;
  void ToIpv6Words(uint64_t *low, uint64_t *high) const;
  // IPv4 in network order: 0 and the value; IPv6: 22 and all ones; no
  // address: 0 and zero.
  int ToInAddr(uint32_t *inaddr) const;
  // IPv6: 0 and the bytes; IPv4: 22, nothing written; no address: 0 and zeros.
  int ToIn6Addr(uint8_t *in6addr) const;
  // Fills a socket address of the value's family with `port`; returns its
  // length, or 0 without an address.
  socklen_t ToSockaddr(uint16_t port, sockaddr_storage *out) const;

  // Messages of the wire protocol.
  void FromIPAddress(const fs::IPAddress &message);
  void ToIPAddress(fs::IPAddress *message) const;
  void FromIpAddrMsg(const fs::IpAddrMsg &message);
  void ToIpAddrMsg(fs::IpAddrMsg *message) const;
  bool EqualsIpAddrMsg(const fs::IpAddrMsg &message) const;
  bool EqualsIPAddress(const fs::IPAddress &message) const;
  // The client address of a tablet assignment: `clientip` for IPv4,
  // `clientipaddr` for IPv6; a request with neither reads as no address.
  void FromTabletRequest(const fs::AssignForTabletRequest &message);
  void ToTabletRequest(fs::AssignForTabletRequest *message) const;

  // IPv4: the value itself; IPv6: MurmurHash64A of its text; none: 0.
  uint64_t Hash() const;
  bool IsLoopback() const;   // 127.0.0.0/16 or ::1
  bool IsLinkLocal() const;  // 169.254.0.0/16 or fe80::/16
  // Same family and within `subnet`/`prefix` (1..32 or 1..128).
  bool IsInSubnet(const IpAddr &subnet, uint8_t prefix) const;

  // Numeric IPv4, numeric IPv6, else (unless `numeric_only`) a host name.
  // Numeric-only failure leaves the value unchanged; a failed lookup clears it.
  bool Parse(const char *text, bool numeric_only);
  // Resolves a host name (family 0 = any): the first result that is neither
  // loopback nor link-local, else the last one. A name of digits only is
  // refused without a lookup.
  bool Resolve(const char *name, int family);
  // The choice Resolve makes among the results of getaddrinfo.
  bool PickResolved(const addrinfo *results);
  // "address/prefix": on failure the value is cleared and the prefix 0.
  bool ParseSubnet(const char *text, uint8_t *prefix);
  // A prefix length for this value's family (1..32, 1..128).
  bool ParsePrefixLength(const char *text, uint8_t *prefix) const;
  static bool IsAllDigits(const char *text);

  // Dotted quad, IPv6 text of FormatIpv6, or "Invalid IP".
  void Format(char *buffer, size_t size) const;
  // The transport's own IPv6 text: only leading zero bytes are dropped, in
  // steps of four; every group is four hex digits.
  static void FormatIpv6(const uint8_t *bytes, char *buffer, size_t size);
  // Appends a multi-line description to `buffer`.
  void Dump(char *buffer, size_t size) const;
  void Print() const;

 private:
  void SetIpv4(uint32_t value);

  uint8_t addr_[IPV6_ADDR_SIZE] = {};
  int32_t family_ = 0;
  uint8_t flags_ = 0;
};

// False when either is null; else the first converted and compared with the
// second.
bool IpAddrMsgEquals(const fs::IpAddrMsg *a, const fs::IpAddrMsg *b);

// "host:port", "[ipv6]:port" or an unbracketed IPv6 split at its last colon.
// The host is numeric or a name; the port must be 1..65535.
bool ParseIpPort(const char *text, IpAddr *address, uint16_t *port);

}  // namespace tesk
