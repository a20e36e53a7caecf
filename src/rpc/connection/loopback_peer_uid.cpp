/*
 * Finds which user owns the far end of a loopback TCP connection by looking that end up in the
 * kernel's socket tables. LoopbackPeerUid asks for both addresses of the socket, brings them to
 * one 16-byte form, and searches the IPv4 table and then the IPv6 one for the row that has them
 * the other way round. Addresses from a sockaddr and from table text must come out as identical
 * bytes, since rows are matched by plain comparison. Nothing is cached between lookups.
 */
#include "rpc/connection/loopback_peer_uid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tesk {

namespace {

AddressBytes16 FromSockaddr(const sockaddr_storage &address, uint16_t *port) {
  AddressBytes16 bytes(16, '\0');
  if (address.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
    bytes[10] = bytes[11] = '\xff';
    std::memcpy(&bytes[12], &in->sin_addr, 4);
    *port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
    std::memcpy(&bytes[0], &in6->sin6_addr, 16);
    *port = ntohs(in6->sin6_port);
  } else {
    // The empty string fails the size test of IsLoopback, so other socket families are refused
    // there.
    return AddressBytes16();
  }
  return bytes;
}

bool IsLoopback(const AddressBytes16 &bytes) {
  static const char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
  static const char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes.size() != 16) return false;
  if (std::memcmp(bytes.data(), kMapped, 12) == 0) return bytes[12] == 127;
  return std::memcmp(bytes.data(), kLoop6, 16) == 0;
}

// "0100007F:1F90" (IPv4: one 32-bit word in host order) or 32 hex digits
// of four such words (IPv6), then the port.
bool ParseEndpoint(const std::string &text, bool ipv6, AddressBytes16 *bytes, uint16_t *port) {
  const size_t colon = text.find(':');
  const size_t digits = ipv6 ? 32 : 8;
  if (colon != digits || text.size() <= colon + 1) return false;
  bytes->assign(16, '\0');
  const int words = ipv6 ? 4 : 1;
  char *out = ipv6 ? &(*bytes)[0] : &(*bytes)[12];
  if (!ipv6) (*bytes)[10] = (*bytes)[11] = '\xff';
  for (int i = 0; i < words; ++i) {
    const std::string hex = text.substr(8 * i, 8);
    char *end = nullptr;
    const uint32_t word = static_cast<uint32_t>(std::strtoul(hex.c_str(), &end, 16));
    if (end != hex.c_str() + 8) return false;
    // The text is the word's value as this host reads it, so storing the value restores the
    // network order in memory: on a little-endian host 0100007F becomes 7f 00 00 01.
    std::memcpy(out + 4 * i, &word, 4);
  }
  char *end = nullptr;
  const unsigned long value = std::strtoul(text.c_str() + colon + 1, &end, 16);
  if (*end != '\0' || value > 0xffff) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::string ReadFile(const char *path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool FindSocketOwner(const std::string &table_text, bool ipv6_table,
                     const AddressBytes16 &local, uint16_t local_port,
                     const AddressBytes16 &remote, uint16_t remote_port, uint32_t *uid) {
  std::istringstream lines(table_text);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits, owner;
    if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >>
          owner)) {
      continue;
    }
    AddressBytes16 l, r;
    uint16_t lp = 0, rp = 0;
    if (!ParseEndpoint(local_text, ipv6_table, &l, &lp) ||
        !ParseEndpoint(remote_text, ipv6_table, &r, &rp)) {
      continue;
    }
    // One address and port can appear in several rows, for example on a server's listening port;
    // both ends together pick out the one connection.
    if (l != local || lp != local_port || r != remote || rp != remote_port) continue;
    char *end = nullptr;
    const unsigned long value = std::strtoul(owner.c_str(), &end, 10);
    if (*end != '\0') return false;
    *uid = static_cast<uint32_t>(value);
    return true;
  }
  return false;
}

bool PeerIsLoopback(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0) return false;
  uint16_t port = 0;
  return IsLoopback(FromSockaddr(peer, &port));
}

bool LoopbackPeerUid(int socket, uint32_t *uid) {
  sockaddr_storage peer{}, own{};
  socklen_t peer_length = sizeof peer, own_length = sizeof own;
  if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peer_length) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr *>(&own), &own_length) != 0) {
    return false;
  }
  uint16_t peer_port = 0, own_port = 0;
  const AddressBytes16 peer_bytes = FromSockaddr(peer, &peer_port);
  const AddressBytes16 own_bytes = FromSockaddr(own, &own_port);
  if (!IsLoopback(peer_bytes)) return false;
  // The peer's socket has our end as its remote end.
  return FindSocketOwner(ReadFile("/proc/net/tcp"), false, peer_bytes, peer_port, own_bytes,
                         own_port, uid) ||
         FindSocketOwner(ReadFile("/proc/net/tcp6"), true, peer_bytes, peer_port, own_bytes,
                         own_port, uid);
}

}  // namespace tesk
