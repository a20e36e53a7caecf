#include <gtest/gtest.h>

#include "call_test_support.h"
#include "rpc/binding_table.h"

namespace tesk {
namespace testing_rpc {
namespace {

fs::RpcBindingRequest Request(std::initializer_list<uint32_t> ips, uint16_t port, int slot = 0,
                              bool secure = false) {
  fs::RpcBindingRequest request;
  for (uint32_t ip : ips) IpAddr(ip).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_moduleidx(slot);
  request.set_secure(secure);
  return request;
}

TEST(BindingTableTest, OneEndpointHasOneBindingThatLearnsFurtherAddresses) {
  const int instance = NextTestInstance();
  RpcBinding *first = GetBindingToOn(instance, Request({0x0a000001}, 5660));
  EXPECT_EQ(GetBindingToOn(instance, Request({0x0a000001}, 5660)), first);
  EXPECT_EQ(first->state(), RpcBinding::State::kIdle);
  // A request naming a known address and a new one: the same endpoint.
  EXPECT_EQ(GetBindingToOn(instance, Request({0x0a000002, 0x0a000001}, 5660)), first);
  ASSERT_EQ(first->address_count(), 2);
  EXPECT_TRUE(first->address(1) == IpAddr(0x0a000002));
}

TEST(BindingTableTest, PortSecurityAndSlotSeparateBindings) {
  const int instance = NextTestInstance();
  RpcBinding *plain = GetBindingToOn(instance, Request({0x0a000001}, 5660));
  EXPECT_NE(GetBindingToOn(instance, Request({0x0a000001}, 5661)), plain);
  EXPECT_NE(GetBindingToOn(instance, Request({0x0a000001}, 5660, 0, true)), plain);
  RpcBinding *other_slot = GetBindingToOn(instance, Request({0x0a000001}, 5660, 2));
  EXPECT_NE(other_slot, plain);
  EXPECT_EQ(other_slot->slot(), 2);
  EXPECT_EQ(other_slot->rpc_cpu(), 25);
  // A slot out of range falls back to slot 0.
  EXPECT_EQ(GetBindingToOn(instance, Request({0x0a000001}, 5660, 9)), plain);
}

TEST(BindingTableTest, SixteenAddressesAtMost) {
  const int instance = NextTestInstance();
  fs::RpcBindingRequest request;
  for (uint32_t i = 0; i < 20; ++i) IpAddr(0x0a000100 + i).ToIPAddress(request.add_ips());
  request.set_port(7222);
  EXPECT_EQ(GetBindingToOn(instance, request)->address_count(), kMaxBindingIps);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
