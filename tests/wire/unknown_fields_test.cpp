/*
 * Sends the same two unknown fields through messages from eight schemas and checks that they are
 * kept, written after the known field and carried over by a merge. The loop works through
 * MessageLite, so a further message needs only another table row.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cli.pb.h"
#include "clientdebug.pb.h"
#include "common.pb.h"
#include "error.pb.h"
#include "support/protoc_tool.h"
#include "rdma.pb.h"
#include "rpcadminserver.pb.h"
#include "rpcheader.pb.h"
#include "security.pb.h"

namespace tesk {
namespace {

using ::tesk::testing::BytesToHex;
using ::tesk::testing::HexToBytes;

// Fields a newer peer might send: varint field 1000 and a length-delimited
// field 1001, placed before the known field on input.
const char kUnknown[] = "c0 3e 01 ca 3e 02 ab cd";

TEST(UnknownFields, KeptByEverySchemaAndWrittenAfterTheKnownFields) {
  const struct {
    const char *schema;
    // One base pointer type lets a single table hold unrelated message classes.
    std::shared_ptr<google::protobuf::MessageLite> message;
    // Must be in the form the serialiser itself writes, because it is compared byte for byte. For
    // example, 80 02 is tag 256, field 32 as a varint.
    const char *known;  // one known field of the message
  } cases[] = {
      {"common", std::make_shared<fs::FidMsg>(), "08 05"},
      {"common", std::make_shared<fs::SetattrMsg>(), "80 02 01"},
      {"security", std::make_shared<fs::CredentialsMsg>(), "08 05"},
      {"security", std::make_shared<fs::IpAddrMsg>(), "0a 02 08 01"},
      {"rpcheader", std::make_shared<fs::RpcHeader>(), "08 01"},
      {"rdma", std::make_shared<fs::RdmaSegmentInfo>(), "20 07"},
      {"cli", std::make_shared<fs::FieldVal>(), "30 01"},
      {"error", std::make_shared<fs::ExtendedError>(), "08 00"},
      {"clientdebug", std::make_shared<fs::GrixEntryInfo>(), "18 64"},
      {"rpcadminserver", std::make_shared<fs::RpcContextInfo>(), "30 09"},
  };
  for (const auto &c : cases) {
    std::string input = HexToBytes(kUnknown) + HexToBytes(c.known);
    // Partial, because a row such as RpcHeader with only its version lacks required fields and
    // would fail a full parse.
    ASSERT_TRUE(c.message->ParsePartialFromString(input)) << c.schema;
    EXPECT_EQ(BytesToHex(c.message->SerializePartialAsString()),
              BytesToHex(HexToBytes(c.known) + HexToBytes(kUnknown)))
        << c.message->GetTypeName();
    // New() gives an empty message of the same concrete class, owned by the caller. The merge
    // below requires matching types, and merging into an empty message amounts to a copy.
    std::unique_ptr<google::protobuf::MessageLite> copy(c.message->New());
    copy->CheckTypeAndMergeFrom(*c.message);
    EXPECT_EQ(copy->SerializePartialAsString(),
              c.message->SerializePartialAsString());
  }
}

}  // namespace
}  // namespace tesk
