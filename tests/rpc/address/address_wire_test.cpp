// Address messages checked against protoc as an independent encoder and
// decoder of the schemas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common.pb.h"
#include "fileserver.pb.h"
#include "rpc/address/socket_addr.h"
#include "support/tree_paths.h"

namespace tesk {
namespace {

// protoc on `input`: `mode` for `type` of common.proto, or --decode_raw
// without a type.
std::string Protoc(const std::string &mode, const std::string &type,
                   const std::string &input) {
  const std::string base = ::testing::TempDir() + "rpcaddr_" + std::to_string(getpid());
  { std::ofstream(base + ".in", std::ios::binary) << input; }
  const std::string schema =
      type.empty() ? "" : "=tesk.fs." + type + " --proto_path=" + tesk::testing::ProtoDir() +
                              " common.proto";
  const std::string command = "protoc " + mode + schema + " < " + base + ".in > " + base + ".out";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  std::ifstream in(base + ".out", std::ios::binary);
  std::string output(std::istreambuf_iterator<char>(in), {});
  remove((base + ".in").c_str());
  remove((base + ".out").c_str());
  return output;
}

TEST(AddressWireTest, ReadsWhatProtocEncodes) {
  fs::IPAddress message;
  ASSERT_TRUE(message.ParseFromString(Protoc(
      "--encode", "IPAddress",
      "port: 7222 virtualipaddr { ipv6 { ip: \"\\376\\200\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\7\" } }")));
  SocketAddr a;
  a.FromIPAddress(message);
  char text[80];
  a.ToString(text, sizeof text);
  EXPECT_STREQ(text, "[fe80:0000:0000:0000:0000:0000:0000:0007]:7222");
  EXPECT_TRUE(a.ip.IsVirtual());

  fs::IPPort ipport;
  ASSERT_TRUE(ipport.ParseFromString(
      Protoc("--encode", "IPPort", "ips: 167772161 ips: 167772162 port: 5660")));
  SocketAddr b;
  b.FromIPPort(ipport);
  b.ToString(text, sizeof text);
  EXPECT_STREQ(text, "10.0.0.1:5660");
}

TEST(AddressWireTest, ProtocReadsWhatWeWrite) {
  SocketAddr v6;
  ASSERT_TRUE(v6.Parse("[2001:db8::9]:7222"));
  fs::IPPort ipport;
  v6.ToIPPort(&ipport);
  EXPECT_EQ(Protoc("--decode", "IPPort", ipport.SerializeAsString()),
            "port: 7222\nipaddrs {\n  ipv6 {\n    ip: "
            "\" \\001\\r\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\t\"\n"
            "  }\n}\n");
  SocketAddr v4;
  ASSERT_TRUE(v4.Parse("192.168.0.1:80"));
  fs::IPAddress address;
  v4.ToIPAddress(&address);
  // The host-order value, first octet in the top byte, as a signed field.
  EXPECT_EQ(Protoc("--decode", "IPAddress", address.SerializeAsString()),
            "host: -1062731775\nport: 80\n");
}

// The client address of a tablet assignment travels in field 2 (IPv4) or
// in field 7 (IPv6), as protoc sees the fields, and reads back.
TEST(AddressWireTest, ATabletAssignmentCarriesTheClientAddressByFamily) {
  struct Case {
    const char *address;
    const char *fields;
  } cases[] = {
      {"192.168.0.1", "2: 3232235521\n"},
      {"2001:db8::9",
       "7 {\n  2 {\n    1: \" \\001\\r\\270\\000\\000\\000\\000\\000\\000\\000"
       "\\000\\000\\000\\000\\t\"\n  }\n}\n"},
  };
  for (const Case &c : cases) {
    IpAddr address;
    ASSERT_TRUE(address.Parse(c.address, true)) << c.address;
    fs::AssignForTabletRequest request;
    address.ToTabletRequest(&request);
    EXPECT_EQ(Protoc("--decode_raw", "", request.SerializeAsString()), c.fields) << c.address;
    IpAddr read(0x0a000001);
    read.FromTabletRequest(request);
    EXPECT_EQ(read, address) << c.address;
  }
  // Neither field: no address, and writing none leaves the request empty.
  IpAddr read(0x0a000001);
  read.FromTabletRequest(fs::AssignForTabletRequest());
  EXPECT_FALSE(read.IsValid());
  fs::AssignForTabletRequest empty;
  IpAddr().ToTabletRequest(&empty);
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace tesk
