/*
 * Checks the key, ticket, address and access-control messages of the security schema, plus its
 * generated enum functions. Short messages are compared with golden bytes; larger ones go through
 * protoc, either decoding our bytes to text or encoding text that we parse and must write back
 * unchanged. Several tests pin proto2 rules that callers depend on: explicit presence, required
 * fields inside nested messages, and enum numbers outside the schema.
 */
#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "security.pb.h"

namespace tesk {
namespace {

using ::tesk::testing::BytesToHex;
using ::tesk::testing::HexToBytes;
using ::tesk::testing::ProtocDecode;
using ::tesk::testing::ProtocEncode;

TEST(SecurityWire, KeySizes) {
  fs::Key key;
  EXPECT_EQ(key.SerializeAsString(), "");
  key.set_key(std::string(32, '\x5a'));
  std::string bytes = key.SerializeAsString();
  // One tag byte, one length byte (0x20 is 32) and the 32 key bytes.
  ASSERT_EQ(bytes.size(), 34u);
  EXPECT_EQ(BytesToHex(bytes.substr(0, 2)), "0a 20");
}

TEST(SecurityWire, TicketDescriptorGoldenBytesAndUnknownKeyType) {
  fs::TicketDescriptor descriptor;
  descriptor.set_keytype(fs::ClusterKey);
  EXPECT_EQ(BytesToHex(descriptor.SerializeAsString()), "08 03");

  fs::TicketDescriptor parsed;
  // 7 is not a member of the enum, so the parser files it among the unknown fields. The getter
  // then falls back to the default, and code that reads keytype() without has_keytype() would
  // mistake it for GrixKey.
  ASSERT_TRUE(parsed.ParseFromString(HexToBytes("08 07")));
  EXPECT_FALSE(parsed.has_keytype());
  EXPECT_EQ(parsed.keytype(), fs::GrixKey);
  EXPECT_EQ(BytesToHex(parsed.SerializeAsString()), "08 07");
}

TEST(SecurityWire, IpAddrMsgHoldsOnlyTheLastAddressGiven) {
  fs::IpAddrMsg address;
  // Field 1 (ipv4 10.0.0.1) then field 2 (16-byte ipv6).
  std::string bytes = HexToBytes("0a 05 08 81 80 80 50") + HexToBytes("12 12 0a 10") +
                      std::string(16, '\x01');
  ASSERT_TRUE(address.ParseFromString(bytes));
  EXPECT_FALSE(address.has_ipv4());
  ASSERT_TRUE(address.has_ipv6());
  EXPECT_EQ(address.addr_case(), fs::IpAddrMsg::kIpv6);
  // Merely asking for the mutable ipv4 switches the oneof and discards the ipv6 value.
  address.mutable_ipv4()->set_ip(1);
  EXPECT_FALSE(address.has_ipv6());
  EXPECT_EQ(fs::IpAddrMsg().addr_case(), fs::IpAddrMsg::ADDR_NOT_SET);
}

TEST(SecurityWire, AccessControlListNeedsEveryPrincipal) {
  fs::AccessControlList acl;
  acl.add_entries()->mutable_principal()->set_principalid(7);
  EXPECT_TRUE(acl.IsInitialized());
  // This entry has no principal, and the required-field check descends into repeated entries, so
  // one bad entry makes the whole list uninitialised.
  acl.add_entries()->set_aclworda(1);
  EXPECT_FALSE(acl.IsInitialized());
  fs::AccessControlList parsed;
  EXPECT_FALSE(parsed.ParseFromString(acl.SerializePartialAsString()));
  // The partial parse skips that check and keeps both entries, so its caller has to test for
  // missing principals itself.
  EXPECT_TRUE(parsed.ParsePartialFromString(acl.SerializePartialAsString()));
  EXPECT_EQ(parsed.entries_size(), 2);
}

TEST(SecurityWire, EnumFunctions) {
  EXPECT_EQ(fs::ServerKeyType_Name(fs::KrellUtilKey), "KrellUtilKey");
  EXPECT_EQ(fs::ServerKeyType_Name(static_cast<fs::ServerKeyType>(9)), "");
  fs::ServerKeyType type = fs::GrixKey;
  EXPECT_TRUE(fs::ServerKeyType_Parse("ClusterKey", &type));
  EXPECT_EQ(type, fs::ClusterKey);
  // Names are matched case-sensitively, and a failed parse leaves the output as it was, which the
  // next line confirms.
  EXPECT_FALSE(fs::ServerKeyType_Parse("clusterkey", &type));
  EXPECT_EQ(type, fs::ClusterKey);
  EXPECT_TRUE(fs::ServerKeyType_IsValid(4));
  EXPECT_FALSE(fs::ServerKeyType_IsValid(5));
  // Zero is not a member here, so a zero-filled value is no valid credentials type.
  EXPECT_FALSE(fs::CredentialsType_IsValid(0));
  EXPECT_TRUE(fs::CredentialsType_IsValid(2));
  EXPECT_EQ(fs::TierCredentials().type(), fs::CredentialsTypeAws);
  EXPECT_EQ(fs::SecureServerProc_Name(fs::RefreshTicketProc), "RefreshTicketProc");
}

TEST(SecurityWire, CredentialsWithNegativeTicketAddressesMatchProtoc) {
  fs::Ticket ticket;
  fs::CredentialsMsg *creds = ticket.mutable_usercreds();
  creds->set_uid(1000);
  // A zero still appears in the output, because repeated elements are written whatever their
  // value.
  creds->add_gids(0);
  creds->add_gids(1000);
  creds->set_username("tesk");
  creds->mutable_capabilities()->set_capabilitymask(5);
  creds->mutable_clientipaddr()->mutable_ipv4()->set_ip(0x0A000001);
  ticket.mutable_userkey()->set_key("k");
  ticket.set_expirytime(1700000000);
  // 0xC0A80001 is 3232235521, which less 2^32 gives the -1062731775 expected below.
  ticket.add_ipaddrs(static_cast<int32_t>(0xC0A80001));  // negative int32
  ticket.set_canimpersonate(true);
  std::string bytes = ticket.SerializeAsString();
  // protoc prints in field-number order, which is why canimpersonate comes before ipaddrs although
  // it was set later.
  EXPECT_EQ(ProtocDecode("tesk.fs.Ticket", bytes),
            "usercreds {\n  uid: 1000\n  gids: 0\n  gids: 1000\n"
            "  username: \"tesk\"\n  capabilities {\n    capabilitymask: 5\n  }\n"
            "  clientipaddr {\n    ipv4 {\n      ip: 167772161\n    }\n  }\n}\n"
            "userkey {\n  key: \"k\"\n}\nexpirytime: 1700000000\n"
            "canimpersonate: true\nipaddrs: -1062731775\n");
}

TEST(SecurityWire, ProtocEncodedTicketAndKeyRoundTrips) {
  std::string bytes = ProtocEncode(
      "tesk.fs.TicketAndKey",
      "encryptedticket: \"\\002\\010\\003xyz\" userkey { key: \"u\" } "
      "usercreds { uid: 5 gids: 5 credbytes: \"\\377\" credidsb: 9 } "
      "expirytime: 10 creationtime: 1 maxrenewalduration: 0 "
      "ipaddrs: -1 auxidsa: 3 blacklistable: true lastrenewaltime: 0 "
      "auxflagc: true ipv6addrs { ipv6 { ip: \"0123456789abcdef\" } }");
  fs::TicketAndKey tk;
  ASSERT_TRUE(tk.ParseFromString(bytes));
  EXPECT_EQ(tk.ipaddrs(0), -1);
  EXPECT_EQ(tk.usercreds().credbytes(), "\xff");
  // The text gives an explicit 0, which must stay distinct from an absent field; losing that
  // presence would also break the byte comparison below.
  EXPECT_TRUE(tk.has_maxrenewalduration());
  EXPECT_EQ(tk.SerializeAsString(), bytes);
}

TEST(SecurityWire, AuthenticationRespCarriesNestedTicketsThroughCopy) {
  fs::AuthenticationResp reply;
  reply.set_status(0);
  reply.mutable_destinationclusterclientticket()->set_encryptedticket("e");
  reply.mutable_issuingclusterclientticket()->set_expirytime(3);
  reply.add_authbytesb("b");
  // The reply has two ticket submessages and a repeated field, so equal bytes show that the copy
  // constructor took the nested content along.
  fs::AuthenticationResp copy(reply);
  EXPECT_EQ(copy.SerializeAsString(), reply.SerializeAsString());
  EXPECT_EQ(ProtocDecode("tesk.fs.AuthenticationResp",
                         reply.SerializeAsString()),
            "status: 0\ndestinationclusterclientticket {\n"
            "  encryptedticket: \"e\"\n}\nissuingclusterclientticket {\n"
            "  expirytime: 3\n}\nauthbytesb: \"b\"\n");
}

}  // namespace
}  // namespace tesk
