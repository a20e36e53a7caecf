#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "wire/gateway.h"
#include "wire/ip_text.h"
#include "wire/object_key.h"

namespace tesk {
namespace {

uint32_t Ip(const char *text) {
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, text, &parsed), 1) << text;
  return ntohl(parsed.s_addr);
}

fs::IPAddress *AddIp(google::protobuf::RepeatedPtrField<fs::IPAddress> *list,
                     const char *text, int port) {
  fs::IPAddress *address = list->Add();
  address->set_host(static_cast<int32_t>(Ip(text)));
  address->set_port(port);
  return address;
}

TEST(IpText, Ipv4AndIpv6Forms) {
  EXPECT_EQ(Ip("10.1.2.3"), 0x0A010203u);
  EXPECT_EQ(Ipv4ToString(0xC0A80001u), "192.168.0.1");
  fs::IpAddrMsg v6;
  std::string bytes(16, '\0');
  bytes[15] = 1;
  v6.mutable_ipv6()->set_ip(bytes);
  EXPECT_EQ(IpAddrMsgToString(v6), "::1");
  v6.mutable_ipv6()->set_ip("short");
  EXPECT_EQ(IpAddrMsgToString(v6), "");

  fs::IPAddress both;
  both.set_host(static_cast<int32_t>(Ip("10.0.0.9")));
  *both.mutable_hostipaddr()->mutable_ipv6()->mutable_ip() = bytes;
  EXPECT_EQ(IPAddressToString(both), "10.0.0.9");
  fs::IPAddress virtual_only;
  *virtual_only.mutable_virtualipaddr()->mutable_ipv6()->mutable_ip() = bytes;
  EXPECT_EQ(IPAddressToString(virtual_only), "::1");
  EXPECT_EQ(IPAddressToString(fs::IPAddress()), "");
}

TEST(Gateway, BecomesAServerRecord) {
  fs::GatewayInfo gateway;
  gateway.set_gwid(42);
  AddIp(gateway.mutable_ips(), "10.0.0.1", 7660);
  AddIp(gateway.mutable_ips(), "10.0.0.2", 7660);
  gateway.set_num3(5);
  gateway.add_list7(6);
  fs::Server server;
  server.add_secondaryports(1);  // replaced, not appended to
  GatewayInfoToServer(gateway, &server);
  EXPECT_EQ(server.serverid(), 42u);
  ASSERT_EQ(server.ips_size(), 2);
  EXPECT_EQ(server.ips(1).host(), gateway.ips(1).host());
  EXPECT_EQ(server.secondaryports_size(), 0);

  gateway.add_ports(7661);
  AddIp(gateway.mutable_externalips(), "1.2.3.4", 0);
  gateway.add_externalports(9000);
  GatewayInfoToServer(gateway, &server);
  EXPECT_EQ(server.secondaryports(0), 7661);
  EXPECT_EQ(server.externalips_size(), 1);
  EXPECT_EQ(server.externalports(0), 9000);
  EXPECT_FALSE(server.has_num3());
}

TEST(ObjectKey, LengthLimits) {
  const struct {
    size_t key_length, buffer;
    int result;
  } cases[] = {{255, 256, 0},      {256, 512, ENOENT}, {0, 1, 0},
               {10, 10, ENOENT},   {10, 11, 0},        {5, 0, ENOENT}};
  for (const auto &c : cases) {
    fs::ClObjectId id;
    id.set_objectkey(std::string(c.key_length, 'k'));
    std::vector<char> buffer(c.buffer + 1, '#');
    ::testing::internal::CaptureStderr();
    int result = ObjectIdToKey(id, buffer.data(), c.buffer);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << c.key_length << "/" << c.buffer;
    EXPECT_EQ(buffer[c.buffer], '#') << "wrote past the buffer";
    if (result == 0) {
      EXPECT_EQ(std::string(buffer.data()), id.objectkey());
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, "error converting id to key\n");
    }
  }
}

}  // namespace
}  // namespace tesk
