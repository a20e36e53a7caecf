#include <gtest/gtest.h>

#include "common.pb.h"
#include "support/protoc_tool.h"
#include "rpcheader.pb.h"
#include "security.pb.h"

namespace tesk {
namespace {

using ::tesk::testing::HexToBytes;

TEST(MalformedInput, GarbledBuffersFailToParse) {
  const struct {
    const char *what;
    const char *hex;
  } cases[] = {
      {"unterminated varint", "08 ff"},
      {"length beyond the buffer", "0a 05 08 01"},
      {"huge length", "0a ff ff ff ff 0f"},
      {"field number 0", "00 01"},
      {"end-group without start", "0c"},
      {"unknown wire type", "0f 01"},
      {"varint of eleven bytes", "08 ff ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const auto &c : cases) {
    fs::Ticket ticket;
    EXPECT_FALSE(ticket.ParsePartialFromString(HexToBytes(c.hex))) << c.what;
    fs::AttrMsg attr;
    EXPECT_FALSE(attr.ParsePartialFromString(HexToBytes(c.hex))) << c.what;
  }
  // Credentials whose own field claims more bytes than the ticket gives it.
  fs::Ticket ticket;
  EXPECT_FALSE(ticket.ParsePartialFromString(HexToBytes("0a 03 22 05 61")));
}

// A prefix of a canonically written message parses only when it ends on a
// field boundary, and then it reads as exactly that prefix.
TEST(MalformedInput, EveryTruncationFailsOrEndsOnAFieldBoundary) {
  fs::Ticket ticket;
  ticket.mutable_usercreds()->set_username("someone");
  ticket.mutable_usercreds()->add_gids(300);
  ticket.mutable_userkey()->set_key(std::string(32, 'k'));
  ticket.set_expirytime(1ull << 40);
  ticket.add_ipv6addrs()->mutable_ipv6()->set_ip(std::string(16, '\x01'));
  fs::RpcHeader header;
  header.set_version(1);
  header.set_epoch(1);
  header.set_progproc(2);
  header.set_seqno(1ull << 50);
  header.set_callid(3);
  header.set_isrequest(false);
  header.add_ipv6addr(std::string(16, '\x02'));

  for (const google::protobuf::MessageLite *whole :
       {static_cast<const google::protobuf::MessageLite *>(&ticket),
        static_cast<const google::protobuf::MessageLite *>(&header)}) {
    std::string bytes = whole->SerializeAsString();
    int boundaries = 0;
    for (size_t length = 0; length < bytes.size(); ++length) {
      std::unique_ptr<google::protobuf::MessageLite> part(whole->New());
      std::string prefix = bytes.substr(0, length);
      if (part->ParsePartialFromString(prefix)) {
        ++boundaries;
        EXPECT_EQ(part->SerializePartialAsString(), prefix)
            << whole->GetTypeName() << " length " << length;
      }
    }
    // The empty prefix and one boundary per top-level field but the last.
    EXPECT_LT(boundaries, 10) << whole->GetTypeName();
  }
}

TEST(MalformedInput, TruncatedHeaderIsNeverAccepted) {
  fs::RpcHeader header;
  header.set_version(1);
  header.set_epoch(1);
  header.set_progproc(2);
  header.set_seqno(3);
  header.set_callid(4);
  header.set_isrequest(true);
  std::string bytes = header.SerializeAsString();
  for (size_t length = 0; length < bytes.size(); ++length) {
    fs::RpcHeader part;
    EXPECT_FALSE(part.ParseFromString(bytes.substr(0, length))) << length;
  }
}

}  // namespace
}  // namespace tesk
