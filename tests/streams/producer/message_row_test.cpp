// The document of a message row as the simulated table server reads it
// with its own code: the records' keys, values and time deltas, the count,
// the producer id and sequence of an idempotent producer, the time-stamp
// type and the expiry mark.
#include <gtest/gtest.h>

#include "platform/arena.h"
#include "rowfmt/document_compression.h"
#include "streams/producer/message_row.h"
#include "streams/producer/record_batch.h"
#include "streams/tolvan_topic_feed.h"
#include "testcluster/programs/message_document.h"

namespace tesk {
namespace {

struct Batch {
  explicit Batch(int64_t seq = 1) : batch(seq) {}
  void Add(const std::string &key, const std::string &value, int64_t timestamp) {
    keys.push_back(std::make_unique<std::string>(key));
    values.push_back(std::make_unique<std::string>(value));
    auto bytes = [](const std::string &s) {
      return s.empty() ? nullptr : reinterpret_cast<const uint8_t *>(s.data());
    };
    records.push_back(std::make_unique<ProducerRecordC>(
        &feed, bytes(*keys.back()), int32_t(keys.back()->size()), bytes(*values.back()),
        int32_t(values.back()->size()), timestamp));
    ASSERT_TRUE(batch.AddRecordToBatch(&records.back()->completion));
  }
  TolvanTopicFeed feed{"/s", "t", 0};
  std::vector<std::unique_ptr<std::string>> keys, values;
  std::vector<std::unique_ptr<ProducerRecordC>> records;
  ProducerRecordBatch batch;
};

std::string Encode(Batch *b, bool idempotent, uint32_t compression = kNoDocCompression) {
  Arena arena(TagTolvan);
  const std::string client = "client-7";
  DocBytes out;
  EXPECT_EQ(EncodeMessageRow(&arena, &b->batch, {&client, idempotent}, compression, &out), 0);
  return std::string(reinterpret_cast<const char *>(out.data), out.length);
}

TEST(MessageRowTest, TheServerReadsTheRecordsAndTheirDeltas) {
  Batch b;
  b.Add("k1", "first value", 10000);
  b.Add("", "no key", 9900);        // 100 ms older: a byte
  b.Add("k3", "", 9800);            // an empty value
  b.Add("k4", "older", 10000 - 200);  // 200 ms older: a short
  const std::string row = Encode(&b, false);
  testcluster::SimMessageFields fields;
  ASSERT_TRUE(testcluster::ReadMessageFields(row, &fields));
  EXPECT_EQ(fields.count, 4);
  EXPECT_FALSE(fields.hasProducer);
  EXPECT_FALSE(fields.expiresProducer);
  std::vector<testcluster::SimMessage> messages;
  int32_t type = 0;
  ASSERT_TRUE(testcluster::ReadMessages(row, &messages, &type));
  EXPECT_EQ(type, 2);
  ASSERT_EQ(messages.size(), 4u);
  struct Want {
    const char *key, *value;
    int64_t delta;
    uint32_t deltaType;  // byte 4, short 5
  };
  const Want want[] = {{"k1", "first value", 0, 4},
                       {"", "no key", 100, 4},
                       {"k3", "", 200, 5},
                       {"k4", "older", 200, 5}};
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].key, want[i].key);
    EXPECT_EQ(messages[i].value, want[i].value);
    ASSERT_TRUE(messages[i].hasDelta);
    EXPECT_EQ(messages[i].delta, want[i].delta);
    EXPECT_EQ(messages[i].deltaType, want[i].deltaType);
  }
}

TEST(MessageRowTest, ProducerIdsTypesAndExpiryMarks) {
  struct Case {
    const char *name;
    bool idempotent;
    int64_t timestamp;  // of every record; -1: none
    int32_t type;       // the batch's time-stamp type
    bool marker;
  };
  const Case cases[] = {
      {"idempotent", true, 5000, 2, false},
      {"untimed", false, -1, 2, false},
      {"log append", false, 5000, 3, false},
      {"expiry marker", true, -1, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Batch b;
    b.batch.producerId = 4711;
    b.batch.seqNum = 9;
    b.batch.setTimestampType(c.type);
    if (c.marker) {
      b.records.emplace_back(ProducerRecordC::ExpiryMarker(&b.feed));
      ASSERT_TRUE(b.batch.AddRecordToBatch(&b.records.back()->completion));
    } else {
      b.Add("k", "v", c.timestamp);
    }
    const std::string row = Encode(&b, c.idempotent);
    testcluster::SimMessageFields fields;
    ASSERT_TRUE(testcluster::ReadMessageFields(row, &fields));
    EXPECT_EQ(fields.hasProducer, c.idempotent);
    if (c.idempotent) {
      EXPECT_EQ(fields.producerId, 4711);
      EXPECT_EQ(fields.seq, 9);
    }
    EXPECT_EQ(fields.expiresProducer, c.marker);
    std::vector<testcluster::SimMessage> messages;
    int32_t type = 0;
    ASSERT_TRUE(testcluster::ReadMessages(row, &messages, &type));
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(messages.size(), 1u);
    // Deltas only where the batch has time stamps and its type is not
    // log-append time.
    EXPECT_EQ(messages[0].hasDelta, c.timestamp >= 0 && c.type != 3);
  }
}

TEST(MessageRowTest, TimeDeltasAreBytesBelow128AndShortsAbove) {
  struct Case {
    int64_t newest, record;
    bool isByte;
    int16_t delta;
  };
  const Case cases[] = {{1000, 1000, true, 0},     {1000, 873, true, 127},
                        {1000, 872, false, 128},   {100000, 70000, false, 30000},
                        {70000, 0, false, 4464},   // low 16 bits of 70000
                        {0, -1, true, 1}};
  for (const Case &c : cases) {
    int16_t delta = -1;
    EXPECT_EQ(MessageTimeDelta(c.newest, c.record, &delta), c.isByte) << c.newest - c.record;
    EXPECT_EQ(delta, c.delta) << c.newest - c.record;
  }
}

TEST(MessageRowTest, ACompressedRowKeepsItsHeaderReadable) {
  Batch b;
  for (int i = 0; i < 20; ++i) b.Add("key", std::string(200, 'c'), 100);
  const std::string plain = Encode(&b, false);
  const std::string packed = Encode(&b, false, 2);  // LZ4
  EXPECT_LT(packed.size(), plain.size());
  Arena arena(TagTolvan);
  bool compressed = false;
  uint64_t length = 0;
  ASSERT_EQ(PeekDocument(DocBytes{reinterpret_cast<const uint8_t *>(packed.data()),
                                  static_cast<uint32_t>(packed.size())},
                         &compressed, &length),
            0);
  EXPECT_TRUE(compressed);
  EXPECT_EQ(length, plain.size());
}

}  // namespace
}  // namespace tesk
