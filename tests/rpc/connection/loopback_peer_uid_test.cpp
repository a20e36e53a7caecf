/*
 * Checks how the user owning the far end of a loopback connection is found. FindSocketOwner is
 * given socket tables as text, so its matching of addresses, ports and uid is tested without the
 * kernel; LoopbackPeerUid is then asked about a real connection with both ends in this process.
 */
#include "rpc/connection/loopback_peer_uid.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rpc/call_test_support.h"

namespace tesk {
namespace {

AddressBytes16 V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  AddressBytes16 bytes(16, '\0');
  bytes[10] = bytes[11] = '\xff';
  bytes[12] = char(a);
  bytes[13] = char(b);
  bytes[14] = char(c);
  bytes[15] = char(d);
  return bytes;
}

AddressBytes16 Loopback6() {
  AddressBytes16 bytes(16, '\0');
  bytes[15] = 1;
  return bytes;
}

// Lines as the kernel writes them: addresses as 32-bit words in host
// order, ports in hex, the owner's uid in the eighth column.
const char kTcp[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
    "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
    "   2: 0200007F:C351 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 3 1\n"
    "   3: broken line\n";
// The row stops right after the uid, so a match must not depend on the columns that follow it in
// the other table.
const char kTcp6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
    "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:1F90 01 00000000:00000000 00:00000000 00000000   42\n";

TEST(LoopbackPeerUidTest, TheOwnerIsTheSocketWhoseEndsMatchBothWays) {
  struct Case {
    const char *table;
    bool ipv6;
    AddressBytes16 local;
    uint16_t local_port;
    AddressBytes16 remote;
    uint16_t remote_port;
    bool found;
    uint32_t uid;
  };
  const Case cases[] = {
      {kTcp, false, V4(127, 0, 0, 1), 0xC350, V4(127, 0, 0, 1), 0x1F90, true, 1000},
      {kTcp, false, V4(127, 0, 0, 2), 0xC351, V4(127, 0, 0, 1), 0x1F90, true, 65534},
      // The same local end talking to another peer is another socket.
      {kTcp, false, V4(127, 0, 0, 1), 0xC350, V4(127, 0, 0, 2), 0x1F90, false, 0},
      // A listener is no connection of ours.
      {kTcp, false, V4(127, 0, 0, 1), 0x1F90, V4(127, 0, 0, 1), 0xC350, false, 0},
      {kTcp6, true, Loopback6(), 0xD431, Loopback6(), 0x1F90, true, 42},
      {kTcp6, true, Loopback6(), 0xD432, Loopback6(), 0x1F90, false, 0},
  };
  for (const Case &c : cases) {
    // No row has the uid 12345, so a match that leaves the output unwritten fails the comparison
    // below.
    uint32_t uid = 12345;
    EXPECT_EQ(
        FindSocketOwner(c.table, c.ipv6, c.local, c.local_port, c.remote, c.remote_port, &uid),
        c.found)
        << c.local_port;
    if (c.found) {
      EXPECT_EQ(uid, c.uid) << c.local_port;
    }
  }
}

TEST(LoopbackPeerUidTest, ARealLoopbackConnectionBelongsToThisProcessUser) {
  uint16_t port = 0;
  const int listener = testing_rpc::ListenLoopback(&port);
  const int client = testing_rpc::ConnectLoopback(port);
  ASSERT_GE(client, 0);
  // One thread can play both ends, because the kernel completes the connect in the listener's
  // backlog before accept is called.
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(PeerIsLoopback(accepted));
  uint32_t uid = 12345;
  ASSERT_TRUE(LoopbackPeerUid(accepted, &uid));
  // The client socket was made by this process, and a socket belongs to its creator's effective
  // user.
  EXPECT_EQ(uid, static_cast<uint32_t>(geteuid()));
  close(accepted);
  close(client);
  close(listener);
}

}  // namespace
}  // namespace tesk
