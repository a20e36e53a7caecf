#include "streams/row_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/arena.h"
#include "support/python_oracle.h"

namespace tesk {
namespace {

using testing::RunPython;
using testing::ToHex;

std::string Take(Arena *arena, StreamRowKey key) {
  std::string bytes(key.data, key.length);
  FreeStreamRowKey(arena, &key);
  return bytes;
}

std::string Feed(std::string_view topic, int32_t feed, uint32_t uniq, int64_t seq, bool slot) {
  StreamRowKey key;
  EXPECT_TRUE(MakeFeedRowKey(nullptr, topic, feed, uniq, seq, slot, &key));
  EXPECT_EQ(key.data[key.length], '\0');  // the uncounted terminator
  return Take(nullptr, key);
}

// Every key kind built here, checked against the same layouts written with
// Python's own formatting.
TEST(StreamRowKeys, EveryKindMatchesPythonFormatting) {
  Arena arena(TagTolvan);
  std::string ours;
  ours += ToHex(Take(&arena, MakeTopicMetaRowKey(&arena, "orders", false))) + "\n";
  ours += ToHex(Take(&arena, MakeTopicMetaRowKey(&arena, "a.*", true))) + "\n";
  ours += ToHex(Feed("t1", 5, 0x1234, 0x40, false)) + "\n";
  ours += ToHex(Feed("t1", 5, 0x1234, 0x40, true)) + "\n";
  ours += ToHex(Feed("x_y-z.w", 4095, 0xffffffffu, INT64_MAX - 1, false)) + "\n";
  StreamRowKey cursor;
  ASSERT_TRUE(MakeCursorRowKey(&arena, "t1", 0xabc, 0x2f, "group-1", &cursor));
  ours += ToHex(Take(&arena, cursor)) + "\n";
  ours += ToHex(Take(&arena, MakeLcStatsRowKey(&arena, "t1", 7))) + "\n";
  StreamRowKey start, stop;
  MakeTopicMetaScanKeys(&arena, &start, &stop);
  ours += ToHex(Take(&arena, start)) + ToHex(Take(&arena, stop)) + "\n";
  MakeAssignScanKeys(&arena, &start, &stop);
  ours += ToHex(Take(&arena, start)) + ToHex(Take(&arena, stop)) + "\n";

  const char *script = R"(
P = '\x03'
keys = [
  P + 'Torders',
  P + 'T(a.*)',
  P + 'p%03xt%s:%08x%016x' % (5, 't1', 0x1234, 0x40),
  P + 'p%03xt%s:%08x%016x' % (5, 't1', 0x1234, 0x40) + '\0\0',
  P + 'p%03xt%s:%08x%016x' % (4095, 'x_y-z.w', 0xffffffff, 2**63 - 2),
  P + 'ct%s:%08xp%03xG%s' % ('t1', 0xabc, 0x2f, 'group-1'),
  P + 'Lt%s:%08x' % ('t1', 7),
  P + 'T' + P + 'U',
  P + 'a' + P + 'b',
]
for k in keys:
    print(k.encode('latin-1').hex())
)";
  int status = -1;
  EXPECT_EQ(ours, RunPython(script, {}, &status));
  EXPECT_EQ(status, 0);
}

TEST(StreamRowKeys, FeedRowKeyLayoutOfTheReferenceVector) {
  const std::string key = Feed("t1", 5, 0x1234, 0x40, false);
  EXPECT_EQ(key.size(), 33u);
  EXPECT_EQ(key, std::string("\x03p005tt1:000012340000000000000040"));
  const std::string slotted = Feed("t1", 5, 0x1234, 0x40, true);
  EXPECT_EQ(slotted.size(), 35u);
  EXPECT_EQ(slotted.substr(33), std::string(2, '\0'));
  CheckFeedRowKeyColon(slotted);
  EXPECT_DEATH(CheckFeedRowKeyColon(key),
               "fs/common/tolvan/tolvankeyformat:360: check failed: .*initColonPos");
}

TEST(StreamRowKeys, FeedIndexesOutsideThreeHexDigitsAreRefused) {
  StreamRowKey key;
  for (int32_t feed : {-1, 4096, 0x10000, INT32_MIN}) {
    SCOPED_TRACE(feed);
    EXPECT_FALSE(MakeFeedRowKey(nullptr, "t", feed, 1, 0, false, &key));
    EXPECT_FALSE(MakeFeedRowKeyDefaultSeq(nullptr, "t", feed, 1, &key));
    EXPECT_FALSE(MakeFeedRowKeyWithFiller(nullptr, "t", feed, 1, true, &key));
    EXPECT_FALSE(MakeCursorRowKey(nullptr, "t", 1, feed, "g", &key));
  }
  EXPECT_EQ(key.data, nullptr);
  ASSERT_TRUE(MakeFeedRowKey(nullptr, "t", 4095, 1, 0, false, &key));
  FreeStreamRowKey(nullptr, &key);
}

TEST(StreamRowKeys, FeedRowKeyParsing) {
  FeedRowKeyFields fields;
  int64_t seq = 0;
  const std::string key = Feed("t1", 5, 0x1234, 0x40, false);
  ASSERT_EQ(ParseFeedRowKeySeq(key, &fields, &seq), kSeqAssigned);
  EXPECT_EQ(fields.topic, "t1");
  EXPECT_EQ(fields.feed, 5);
  EXPECT_EQ(fields.uniq, 0x1234u);
  EXPECT_EQ(seq, 0x40);
  int32_t feed = -1;
  EXPECT_TRUE(ParseFeedRowKeyPrefix(key, &feed));
  EXPECT_EQ(feed, 5);

  StreamRowKey end;
  ASSERT_TRUE(MakeFeedRowKeyDefaultSeq(nullptr, "t1", 5, 0x1234, &end));
  const std::string endKey = Take(nullptr, end);
  EXPECT_EQ(endKey.substr(endKey.size() - 16), "7fffffffffffffff");
  EXPECT_EQ(ParseFeedRowKeySeq(endKey, &fields, &seq), kSeqUnassigned);
  EXPECT_EQ(seq, INT64_MAX);

  struct Bad {
    const char *why;
    std::string key;
  };
  std::string upper = key;
  upper[upper.size() - 1] = 'A';
  upper[upper.size() - 2] = 'B';
  const Bad bad[] = {
      {"upper-case sequence digits", upper},
      {"short sequence", key.substr(0, key.size() - 1)},
      {"no prefix byte", key.substr(1)},
      {"upper-case feed index", std::string("\x03p00Ftt1:000012340000000000000040")},
      {"no topic letter", std::string("\x03p005xt1:000012340000000000000040")},
      {"empty topic", std::string("\x03p005t:000012340000000000000040")},
      {"no colon", std::string("\x03p005tt1000012340000000000000040")},
      {"short uniquifier", std::string("\x03p005tt1:0001")},
      // A ":" inside the topic: the parser stops at the first one and reads
      // the uniquifier from the wrong bytes.
      {"colon in topic", std::string("\x03p005ta:b:000012340000000000000040")},
      {"empty", std::string()},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.why);
    EXPECT_EQ(ParseFeedRowKeySeq(b.key, &fields, &seq), kSeqMalformed);
  }
}

TEST(StreamRowKeys, TopicMetaKeys) {
  std::string_view topic;
  const std::string orders("\x03Torders");  // the parsed topic points into it
  EXPECT_TRUE(ParseTopicMetaRowKey(orders, &topic));
  EXPECT_EQ(topic, "orders");
  EXPECT_FALSE(ParseTopicMetaRowKey(std::string("\x03T"), &topic));
  EXPECT_FALSE(ParseTopicMetaRowKey(std::string("\x03Uorders"), &topic));
  EXPECT_FALSE(ParseTopicMetaRowKey(std::string("xTorders"), &topic));
  // Every topic meta key sorts between the scan keys.
  StreamRowKey start, stop;
  MakeTopicMetaScanKeys(nullptr, &start, &stop);
  for (const char *name : {"0", "a", "zzzz", "~~~", "\x7f"}) {
    const std::string key = Take(nullptr, MakeTopicMetaRowKey(nullptr, name, false));
    EXPECT_LT(start.view(), key);
    EXPECT_LT(key, stop.view());
  }
  FreeStreamRowKey(nullptr, &start);
  FreeStreamRowKey(nullptr, &stop);
}

// Counts encoded by an independent encoder of the key's count slot.
TEST(StreamRowKeys, MessageCountOfPythonEncodedSlots) {
  const char *script = R"(
import sys
def enc(v):
    out = ''
    while True:
        b = v & 0x7f
        v >>= 7
        if v:
            b |= 0x80
        out += chr(0x30 + (b & 0xf)) + chr(0x30 + (b >> 4))
        if not v:
            return out
for v in map(int, sys.argv[1:]):
    print(enc(v))
)";
  const uint32_t values[] = {0, 1, 64, 127, 128, 200, 16383, 16384, 4000000000u, UINT32_MAX};
  std::vector<std::string> args;
  for (uint32_t v : values) args.push_back(std::to_string(v));
  int status = -1;
  const std::string out = RunPython(script, args, &status);
  ASSERT_EQ(status, 0);
  size_t pos = 0;
  const std::string base = Feed("t1", 5, 0x1234, 0x40, false);
  for (uint32_t v : values) {
    SCOPED_TRACE(v);
    const size_t eol = out.find('\n', pos);
    ASSERT_NE(eol, std::string::npos);
    const std::string chars = out.substr(pos, eol - pos);
    pos = eol + 1;
    EXPECT_EQ(DecodeKeyCount(chars.data(), static_cast<uint32_t>(chars.size())), v);
    EXPECT_EQ(GetFeedRowMessageCount(base + chars), v);
  }
  EXPECT_EQ(GetFeedRowMessageCount(base + "8<10"), 200u);
  EXPECT_EQ(GetFeedRowMessageCount(base), 0u);
  EXPECT_EQ(GetFeedRowMessageCount(Feed("t1", 5, 0x1234, 0x40, true)), 0u);
  EXPECT_EQ(GetFeedRowMessageCount("not a key10"), 0u);
  // An odd last character is ignored; runaway continuation bits stop at 32 bits.
  EXPECT_EQ(DecodeKeyCount("8<1", 3), 72u);
  const std::string endless(40, '?');
  EXPECT_EQ(DecodeKeyCount(endless.data(), 40), UINT32_MAX);
}

TEST(StreamRowKeys, AdvanceFeedRowKey) {
  StreamRowKey next;
  ASSERT_TRUE(AdvanceFeedRowKey(nullptr, Feed("t1", 5, 0x1234, 0x0f, true), 1, &next));
  EXPECT_EQ(Take(nullptr, next), Feed("t1", 5, 0x1234, 0x10, false));
  ASSERT_TRUE(AdvanceFeedRowKey(nullptr, Feed("t1", 5, 0x1234, 0x10, false), -16, &next));
  EXPECT_EQ(Take(nullptr, next), Feed("t1", 5, 0x1234, 0, false));
  // The placeholder sequence plus one wraps as 64-bit two's complement.
  ASSERT_TRUE(AdvanceFeedRowKey(nullptr, Feed("t1", 5, 0x1234, INT64_MAX, false), 1, &next));
  const std::string wrapped = Take(nullptr, next);
  EXPECT_EQ(wrapped.substr(wrapped.size() - 16), "8000000000000000");
  EXPECT_FALSE(AdvanceFeedRowKey(nullptr, "junk", 1, &next));
}

TEST(StreamRowKeys, AssignRowKeys) {
  Arena arena(TagTolvan);
  AssignRowKeyFields fields;
  const std::string key("\x03" "atorders:0000000aGgroup-1");
  ASSERT_TRUE(ParseAssignRowKey(&arena, key, &fields));
  EXPECT_EQ(fields.topic, "orders");
  EXPECT_EQ(fields.uniqText, "0000000a");
  EXPECT_EQ(fields.group.view(), "group-1");
  const std::string shortUniq("\x03" "atorders:1Gg2345678");
  ASSERT_TRUE(ParseAssignRowKey(nullptr, shortUniq, &fields));
  EXPECT_EQ(fields.uniqText, "1");
  EXPECT_EQ(fields.group.view(), "g2345678");
  FreeStreamRowKey(nullptr, &fields.group);
  for (const std::string &key :
       {std::string("\x03" "atorders0000000aGgroup"), std::string("\x03" "atorders:0000000agroup"),
        std::string("\x03" "ctorders:0000000aGgroup"), std::string("\x03" "at:Gg")}) {
    EXPECT_FALSE(ParseAssignRowKey(&arena, key, &fields)) << ToHex(key);
  }
}

}  // namespace
}  // namespace tesk
