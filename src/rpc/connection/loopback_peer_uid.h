// Who is at the other end of a loopback TCP connection: the kernel's own
// record of the user that owns the peer's socket, never what the peer says.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tesk {

struct SocketAddr;

// 16-byte form of an address for comparison: IPv4 as ::ffff:a.b.c.d.
using AddressBytes16 = std::string;

// The uid owning the socket at `local`:`local_port` connected to
// `remote`:`remote_port`, read from the kernel's TCP socket lists (text in
// the format of /proc/net/tcp and /proc/net/tcp6). False when no such
// socket is listed.
bool FindSocketOwner(const std::string &table_text, bool ipv6_table,
                     const AddressBytes16 &local, uint16_t local_port,
                     const AddressBytes16 &remote, uint16_t remote_port, uint32_t *uid);

// For an accepted socket whose peer is a loopback address: the uid owning
// the peer's end. False when the peer is not on loopback or its socket
// cannot be found.
bool LoopbackPeerUid(int socket, uint32_t *uid);

// Whether the socket's real peer address (getpeername) is a loopback one.
bool PeerIsLoopback(int socket);

}  // namespace tesk
