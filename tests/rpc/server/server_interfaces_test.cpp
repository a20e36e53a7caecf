/*
 * Feeds made-up interface entries to ConsiderInterfaceAddress on servers that were never
 * initialised, so the results do not depend on the machine's network. V4 and V6 build the socket
 * addresses, Raw passes them on, and the tests read back the list of local addresses with their
 * interface names.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "rpc/server/rpc_server.h"

namespace tesk {
namespace {

sockaddr_storage V4(const char *text) {
  sockaddr_storage storage{};
  auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
  in4->sin_family = AF_INET;
  inet_pton(AF_INET, text, &in4->sin_addr);
  return storage;
}

sockaddr_storage V6(const char *text) {
  sockaddr_storage storage{};
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
  in6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &in6->sin6_addr);
  return storage;
}

// Gives a view, not a copy: the storage has to be a named variable that outlives the call using
// it.
const sockaddr *Raw(const sockaddr_storage &s) { return reinterpret_cast<const sockaddr *>(&s); }

std::string Text(const IpAddr &a) {
  char buffer[kIpTextSize];
  a.Format(buffer, sizeof buffer);
  return buffer;
}

TEST(ServerInterfacesTest, LoopbackCountsAsAddressButNotAsLocal) {
  RpcServer server;
  const auto lo = V4("127.0.0.1");
  const auto link = V4("169.254.3.4");
  const auto link6 = V6("fe80::1");
  server.ConsiderInterfaceAddress("lo", true, Raw(lo));
  server.ConsiderInterfaceAddress("eth0", true, Raw(link));
  server.ConsiderInterfaceAddress("eth0", true, Raw(link6));
  ASSERT_EQ(server.local_ip_count(), 1);
  EXPECT_EQ(Text(server.local_ip(0)), "127.0.0.1");
  EXPECT_STREQ(server.local_ip_interface(0), "lo");
  EXPECT_EQ(server.local_nonloopback_count(), 0);
}

TEST(ServerInterfacesTest, EntriesThatCannotServeAreSkipped) {
  RpcServer server;
  const auto a = V4("10.1.2.3");
  const auto mapped = V6("::ffff:10.1.2.3");
  sockaddr_storage unix_family{};
  unix_family.ss_family = AF_UNIX;
  server.ConsiderInterfaceAddress("down0", false, Raw(a));
  server.ConsiderInterfaceAddress("none0", true, nullptr);
  server.ConsiderInterfaceAddress("unix0", true, Raw(unix_family));
  server.ConsiderInterfaceAddress("eth0:~m1", true, Raw(a));
  EXPECT_EQ(server.local_ip_count(), 0);
  server.ConsiderInterfaceAddress("eth0", true, Raw(a));
  server.ConsiderInterfaceAddress("eth1", true, Raw(a));       // same address
  server.ConsiderInterfaceAddress("eth2", true, Raw(mapped));  // the same as IPv4
  ASSERT_EQ(server.local_ip_count(), 1);
  EXPECT_STREQ(server.local_ip_interface(0), "eth0");
  EXPECT_EQ(server.local_nonloopback_count(), 1);
}

TEST(ServerInterfacesTest, AtMostSixteenAddressesAndShortNames) {
  RpcServer server;
  for (int i = 1; i <= 20; ++i) {
    const std::string text = "10.0.0." + std::to_string(i);
    const auto address = V4(text.c_str());
    server.ConsiderInterfaceAddress("a-very-long-interface-name", true, Raw(address));
  }
  ASSERT_EQ(server.local_ip_count(), kMaxLocalIps);
  EXPECT_EQ(Text(server.local_ip(15)), "10.0.0.16");
  EXPECT_STREQ(server.local_ip_interface(0), "a-very-long-int");
}

}  // namespace
}  // namespace tesk
