// Proto2 rules of the file-server messages: unknown fields and undeclared
// enum values survive, defaults hold, required fields are checked, and bad
// buffers fail cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fileserver.pb.h"
#include "support/protoc_tool.h"
#include "nfsmon.pb.h"
#include "orphan.pb.h"

namespace tesk {
namespace {

using google::protobuf::MessageLite;
using testing::BytesToHex;
using testing::HexToBytes;

// An undeclared enum value arrives: the field reads absent (its default) and
// the varint goes back out unchanged, after the known fields.
struct UndeclaredEnumCase {
  // Printed by SCOPED_TRACE, so that a failure inside the shared loop names its row.
  const char *name;
  // Builds a fresh message of the row's own type. The loop sees only MessageLite, so one loop
  // serves eight unrelated types.
  std::function<std::unique_ptr<MessageLite>()> make;
  const char *wire;    // with the undeclared value
  // Differs from wire only where the undeclared value came before a known field, because unknown
  // fields are written last.
  const char *again;   // serialised again
  // Casts down to the type that make returns. The static_cast is unchecked, so both lambdas of a
  // row must name the same type.
  std::function<bool(const MessageLite &)> readsDefault;
};

// Each row parses bytes with an enum number the schema does not declare, then checks both sides of
// the proto2 rule: the typed accessor behaves as if the field were absent, and serialising loses
// nothing. A peer that knows the number still receives it when the message is passed on.
TEST(FsMessageRules, UndeclaredEnumValuesAreKeptAsUnknownFields) {
  // A tag byte is the field number times 8 plus the wire type. In the first row 10 07 is field 2
  // as varint 7 and 08 00 is field 1 as 0; the reply comes back as 08 00 10 07, the known field
  // first.
  const UndeclaredEnumCase cases[] = {
      {"walk status 7", [] { return std::make_unique<fs::PathWalkPlusResponse>(); },
       "10 07 08 00", "08 00 10 07",
       [](const MessageLite &m) {
         auto &r = static_cast<const fs::PathWalkPlusResponse &>(m);
         return !r.has_walkstatus() && r.walkstatus() == fs::WalkDone;
       }},
      {"orphan op 17", [] { return std::make_unique<fs::OrphanEntryDesc>(); },
       "08 11", "08 11",
       [](const MessageLite &m) {
         auto &r = static_cast<const fs::OrphanEntryDesc &>(m);
         return !r.has_op() && r.op() == fs::DataTreeDeleteOp;
       }},
      {"multiop failed kind 4", [] { return std::make_unique<fs::KvStoreMultiopResponse>(); },
       "08 05 10 04", "08 05 10 04",
       [](const MessageLite &m) {
         auto &r = static_cast<const fs::KvStoreMultiopResponse &>(m);
         return r.opfailed() == fs::KvStoreMultiopResponse::InvalidOp;
       }},
      {"hash scheme 2", [] { return std::make_unique<fs::HashIndexInfo>(); },
       "08 02", "08 02",
       [](const MessageLite &m) {
         return static_cast<const fs::HashIndexInfo &>(m).scheme() ==
                fs::HashIndexInfo::INVALID_SCHEME;
       }},
      {"table type 3, read error 2", [] { return std::make_unique<fs::MiniInodeMsg>(); },
       "98 02 03 a0 02 02", "98 02 03 a0 02 02",
       [](const MessageLite &m) {
         // The tags take two bytes here: 98 02 is 0x18 + 2 * 128 = 280, which is field 35 as a
         // varint, and a0 02 is 288, field 36. Both values are undeclared, so both fields must
         // read absent, and they keep their order on the way out.
         auto &r = static_cast<const fs::MiniInodeMsg &>(m);
         return !r.has_tabletype() && !r.has_schemareaderror();
       }},
      {"device subtype 99", [] { return std::make_unique<fs::CreateDevRequest>(); },
       "12 01 78 18 63", "12 01 78 18 63",
       [](const MessageLite &m) {
         // The name after tag 12 is declared and must still be read normally, so an undeclared
         // value spoils only its own field.
         auto &r = static_cast<const fs::CreateDevRequest &>(m);
         return !r.has_subtype() && r.name() == "x";
       }},
      {"write type and advice", [] { return std::make_unique<fs::WriteFileRequest>(); },
       "60 09 10 05", "10 05 60 09",
       [](const MessageLite &m) {
         // 60 09 is field 12 with the value 9 and arrives first. The count behind it must still be
         // read, and it moves to the front when the message is written.
         auto &r = static_cast<const fs::WriteFileRequest &>(m);
         return !r.has_writetype() && r.count() == 5;
       }},
      {"advice 9", [] { return std::make_unique<fs::AdviseFileRequest>(); },
       "10 09", "10 09",
       [](const MessageLite &m) {
         auto &r = static_cast<const fs::AdviseFileRequest &>(m);
         return !r.has_advice() && r.advice() == fs::ADVISE_FILE_WILLNEED;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto message = c.make();
    // ParseFromString also demands the required fields, so a row's bytes must hold those of its
    // type, such as the 08 00 in the walk row.
    ASSERT_TRUE(message->ParseFromString(HexToBytes(c.wire)));
    EXPECT_TRUE(c.readsDefault(*message));
    EXPECT_EQ(BytesToHex(message->SerializeAsString()), c.again);
  }
}

// The two-byte tags work out as 90 03 = 400 = 50 * 8 + 0, 9a 03 = 410 = 51 * 8 + 2 and a5 03 = 421
// = 52 * 8 + 5. The known status comes last in the input, so the expected bytes also show the
// reordering.
TEST(FsMessageRules, UnknownFieldNumbersSurviveAfterKnownFields) {
  // Field 50 (varint), field 51 (bytes) and field 52 (fixed32) are unknown to
  // GetattrResponse; they come back after field 1.
  const std::string wire = HexToBytes("90 03 07 9a 03 02 61 62 a5 03 01 02 03 04 08 02");
  fs::GetattrResponse reply;
  ASSERT_TRUE(reply.ParseFromString(wire));
  EXPECT_EQ(reply.status(), 2);
  EXPECT_EQ(BytesToHex(reply.SerializeAsString()),
            "08 02 90 03 07 9a 03 02 61 62 a5 03 01 02 03 04");
}

// Proto2 parsers accept a repeated scalar in either form, whatever the schema says, while the
// writer uses the declared one. For these fields that is one tag per element.
TEST(FsMessageRules, RepeatedScalarsReadPackedAndWriteUnpacked) {
  const struct {
    const char *name;
    std::function<std::unique_ptr<MessageLite>()> make;
    // One length-delimited field holding all elements: 12 03 07 ac 02 is field 2 with three bytes,
    // the varints 7 and 300 (0x2c + 2 * 128).
    const char *packed;
    // The same elements, each under its own varint tag: 10 07 10 ac 02. This is also the expected
    // output for both inputs.
    const char *unpacked;
  } cases[] = {
      {"purge stale ids", [] { return std::make_unique<fs::TieredDataPurgeResponse>(); },
       "12 03 07 ac 02", "10 07 10 ac 02"},
      {"container attr field 21", [] { return std::make_unique<fs::ContainerAttrMsg>(); },
       "aa 01 0b 01 ff ff ff ff ff ff ff ff ff 01", "a8 01 01 a8 01 ff ff ff ff ff ff ff ff ff 01"},
      {"vcd list nums3", [] { return std::make_unique<fs::VcdListForFid>(); },
       "1a 02 01 02", "18 01 18 02"},
      {"owned-block compressions", [] { return std::make_unique<fs::OwnedBlocks>(); },
       "2a 02 02 03", "28 02 28 03"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto fromPacked = c.make();
    auto fromUnpacked = c.make();
    ASSERT_TRUE(fromPacked->ParseFromString(HexToBytes(c.packed)));
    ASSERT_TRUE(fromUnpacked->ParseFromString(HexToBytes(c.unpacked)));
    // The packed form must not be remembered: once parsed, only the elements count, and they go
    // out unpacked.
    EXPECT_EQ(BytesToHex(fromPacked->SerializeAsString()), c.unpacked);
    EXPECT_EQ(BytesToHex(fromUnpacked->SerializeAsString()), c.unpacked);
  }
}

TEST(FsMessageRules, DefaultsHoldWhenAbsentAndAfterClear) {
  fs::VcdPage page;
  EXPECT_TRUE(page.flag5());
  // False differs from the default, so clearing must bring back the declared true and not merely a
  // zero value.
  page.set_flag5(false);
  page.clear_flag5();
  EXPECT_TRUE(page.flag5());

  EXPECT_TRUE(fs::KvMutationMsg().isset());
  EXPECT_TRUE(fs::SnapVolumeV2Request().flag10());
  EXPECT_EQ(fs::ContainerMutationMsg().optype(), fs::InvalidOp);
  EXPECT_EQ(fs::CreateContainerMsg().repltype(), fs::CASCADE);
  EXPECT_EQ(fs::AllocateFidRequest().iptype(), fs::INTERNAL_ONLY);
  EXPECT_EQ(fs::OrphanEntryDesc().op(), fs::DataTreeDeleteOp);
  EXPECT_EQ(fs::FSDefaults().policyxattr(), "security.tesk.policy");
  // A default is never written.
  EXPECT_EQ(fs::SnapVolumeV2Request().SerializeAsString(), "");
  fs::SnapVolumeV2Request snap;
  // Proto2 tracks presence, so a field that was set is written whatever its value. 20 01 is field
  // 4 as true and 50 00 is field 10 as false; without the latter the receiver would read the
  // default, true.
  snap.set_flag4(true);
  snap.set_flag10(false);
  EXPECT_EQ(BytesToHex(snap.SerializeAsString()), "20 01 50 00");
  EXPECT_EQ(fs::OrphanList().SerializeAsString(), "");
}

// The rows show which replies insist on a status and which do not, and that a required field
// missing in a nested message makes the outer message incomplete as well. In the creator id row
// the gap lies two levels down: field 2, inside it field 2, and inside that only field 1.
TEST(FsMessageRules, RequiredFieldsDecideInitialisation) {
  const struct {
    const char *name;
    std::function<std::unique_ptr<MessageLite>()> make;
    const char *wire;
    bool initialised;
  } cases[] = {
      {"getattr reply without status but with attributes",
       [] { return std::make_unique<fs::GetattrResponse>(); }, "12 00", false},
      {"rename reply without status", [] { return std::make_unique<fs::RenameResponse>(); },
       "", false},
      {"hard-link reply without status", [] { return std::make_unique<fs::HardLinkResponse>(); },
       "", true},
      {"dir-connect reply without status",
       [] { return std::make_unique<fs::DirConnectResponse>(); }, "", true},
      {"server print reply without status",
       [] { return std::make_unique<fs::PrintServerResponse>(); }, "", false},
      {"server print reply with status 0",
       [] { return std::make_unique<fs::PrintServerResponse>(); }, "08 00", true},
      {"empty server print request", [] { return std::make_unique<fs::PrintServerRequest>(); },
       "", true},
      {"mini inode with half a time stamp", [] { return std::make_unique<fs::MiniInodeMsg>(); },
       "ba 02 02 08 01", false},
      {"creator id with half a uuid",
       [] { return std::make_unique<fs::CreatorContainerRevMapResponse>(); },
       "12 04 12 02 08 01", false},
      {"fid-map reply", [] { return std::make_unique<fs::GetFidMapResponse>(); }, "18 01", false},
      {"vcd stats reply", [] { return std::make_unique<fs::ContainerVcdStatsResponse>(); },
       "08 00", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto message = c.make();
    // The partial parse skips the required-field check. It proves that the bytes themselves are
    // well formed, so the refusal below can only come from a missing field.
    ASSERT_TRUE(message->ParsePartialFromString(HexToBytes(c.wire)));
    EXPECT_EQ(message->IsInitialized(), c.initialised);
    EXPECT_EQ(c.make()->ParseFromString(HexToBytes(c.wire)), c.initialised);
  }
}

TEST(FsMessageRules, SetattrRequestWithIncompleteTimeStampIsNotInitialised) {
  fs::SetattrRequest request;
  // The mutable accessors make sattr and mtime present. From here on the required fields of the
  // time stamp count for the whole request.
  request.mutable_sattr()->mutable_mtime()->set_seconds(1);
  EXPECT_FALSE(request.IsInitialized());
  // Zero is enough: a required field must be set, not be non-zero.
  request.mutable_sattr()->mutable_mtime()->set_tenthmillis(0);
  EXPECT_TRUE(request.IsInitialized());
}

TEST(FsMessageRules, TruncatedOrGarbledBuffersFailToParse) {
  fs::ReadFileResponse full;
  full.set_status(0);
  // 8192 takes two varint bytes (80 40), so one of the cuts falls in the middle of a number.
  full.set_count(8192);
  full.add_blockinfo()->set_num1(8192);
  full.mutable_datakey()->set_key(std::string(32, 'k'));
  const std::string wire = full.SerializeAsString();
  // Starts at one byte and stops one short of the whole message, so each input is a proper prefix.
  for (size_t cut = 1; cut < wire.size(); ++cut) {
    fs::ReadFileResponse reply;
    const std::string part = wire.substr(0, cut);
    // Either the cut falls between fields (and the message is complete as
    // far as it goes) or the parse fails; it never reads beyond the buffer.
    if (reply.ParseFromString(part)) {
      // What was parsed from a prefix cannot need more bytes than the prefix had; a larger size
      // would mean that data came from elsewhere.
      EXPECT_LE(reply.ByteSizeLong(), part.size());
    }
  }
  const char *garbled[] = {
      "0a",                       // length-delimited field without length
      "0a 05 01",                 // length beyond the buffer
      "08 ff ff ff ff ff ff ff ff ff ff 01",  // varint of eleven bytes
      "0f 00",                    // wire type 7
      "0c",                       // end-group without a group
  };
  for (const char *hex : garbled) {
    SCOPED_TRACE(hex);
    fs::GetattrResponse reply;
    EXPECT_FALSE(reply.ParseFromString(HexToBytes(hex)));
  }
}

TEST(FsMessageRules, MonitorRequestNeedsInitialisedCommands) {
  fs::VirtualIPMonitorRequest request;
  // An added command is present but empty, and its required work field makes the request
  // incomplete.
  request.add_commands();
  EXPECT_FALSE(request.IsInitialized());
  // Even the value that asks for no work has to be set explicitly.
  request.mutable_commands(0)->set_work(fs::grix::FileServerCommand::NO_WORK);
  EXPECT_TRUE(request.IsInitialized());
}

}  // namespace
}  // namespace tesk
