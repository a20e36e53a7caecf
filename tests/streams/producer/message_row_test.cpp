// The document of a message row as the simulated table server reads it
// with its own code: the records' keys, values and time deltas, the count,
// the producer id and sequence of an idempotent producer, the time-stamp
// type and the expiry mark.
#include <gtest/gtest.h>

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"
#include "rowfmt/rowcol_writer.h"
#include "streams/stream_load_time_values.h"
#include "streams/producer/message_row.h"
#include "streams/producer/record_batch.h"
#include "streams/tolvan_topic_feed.h"
#include "testcluster/programs/message_document.h"

namespace tesk {
namespace {

// A record batch together with everything its records refer to. Members are destroyed in reverse
// order, so the batch goes first, then the records, then the texts and the feed. Keep the batch
// declared last and the feed first.
struct Batch {
  explicit Batch(int64_t seq = 1) : batch(seq) {}
  void Add(const std::string &key, const std::string &value, int64_t timestamp) {
    // Each text sits behind its own pointer, so its bytes keep their address when the vector
    // grows. A plain vector of strings would move short strings on growth and leave earlier
    // records pointing at freed memory.
    keys.push_back(std::make_unique<std::string>(key));
    values.push_back(std::make_unique<std::string>(value));
    // An empty text is passed as a null pointer with length 0, unlike in HeaderedRecord, which
    // passes a non-null pointer for it.
    auto bytes = [](const std::string &s) {
      return s.empty() ? nullptr : reinterpret_cast<const uint8_t *>(s.data());
    };
    records.push_back(std::make_unique<ProducerRecordC>(
        &feed, bytes(*keys.back()), int32_t(keys.back()->size()), bytes(*values.back()),
        int32_t(values.back()->size()), timestamp));
    // A failed ASSERT here leaves only Add, not the test that called it, which goes on with a
    // record less in the batch.
    ASSERT_TRUE(batch.AddRecordToBatch(&records.back()->completion));
  }
  TolvanTopicFeed feed{"/s", "t", 0};
  std::vector<std::unique_ptr<std::string>> keys, values;
  std::vector<std::unique_ptr<ProducerRecordC>> records;
  ProducerRecordBatch batch;
};

// Encodes the batch under a fixed client name and returns the row as a string of its own, copied
// while the arena is still alive.
std::string Encode(Batch *b, bool idempotent, uint32_t compression = kNoDocCompression) {
  Arena arena(TagTolvan);
  const std::string client = "client-7";
  DocBytes out;
  EXPECT_EQ(EncodeMessageRow(&arena, &b->batch, {&client, idempotent}, compression, &out), 0);
  return std::string(reinterpret_cast<const char *>(out.data), out.length);
}

// A record with headers, as the Java side hands them over.
class HeaderedRecord : public ProducerRecordC {
 public:
  HeaderedRecord(TolvanTopicFeed *feed, const std::string &key, const std::string &value,
                 int64_t timestamp, std::vector<std::pair<std::string, std::string>> headers)
      : ProducerRecordC(feed, Bytes(key), int32_t(key.size()), Bytes(value),
                        int32_t(value.size()), timestamp),
        headers_(std::move(headers)) {}
  // The header pointers lead into headers_, so they hold for as long as the record does. The index
  // is not checked and must lie from 0 to GetHeaderCount() - 1.
  int32_t GetHeaderCount() override { return int32_t(headers_.size()); }
  const uint8_t *GetHeaderKey(int32_t i) override { return Bytes(headers_[size_t(i)].first); }
  const uint8_t *GetHeaderValue(int32_t i) override { return Bytes(headers_[size_t(i)].second); }
  int32_t GetHeaderKeyLength(int32_t i) override {
    return int32_t(headers_[size_t(i)].first.size());
  }
  int32_t GetHeaderValueLength(int32_t i) override {
    return int32_t(headers_[size_t(i)].second.size());
  }

 private:
  // Static because the constructor calls it for the base class, before headers_ exists.
  static const uint8_t *Bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
  }
  std::vector<std::pair<std::string, std::string>> headers_;
};

// The same row built as a tree, field by field through the document API,
// and encoded by the document codec.
std::string TreeRow(ProducerRecordBatch *batch, const std::string &client, bool idempotent) {
  Arena arena(TagTolvan);
  const auto &v = StreamVocabulary();
  auto name = [](const std::string &s) { return std::make_pair(s.data(), uint32_t(s.size())); };
  auto put = [](Document *doc, const std::string &field, DocValue *value) {
    EXPECT_EQ(doc->SetValue(field.data(), uint32_t(field.size()), value), 0);
  };
  auto binary = [&arena](const uint8_t *bytes, int32_t length) {
    DocValue *value = DocValue::NewInArena(&arena);
    // A negative length counts as zero bytes. Cast directly to uint32_t, -1 would become
    // 4294967295.
    value->SetBinary(&arena, bytes, uint32_t(length > 0 ? length : 0));
    return value;
  };
  auto map = [&arena](Document *doc) {
    DocValue *value = DocValue::NewInArena(&arena);
    value->SetMap(doc);
    return value;
  };
  // Time deltas are written for the whole batch or not at all: it needs time stamps, and a type
  // other than log-append time.
  const bool withDelta = batch->HasTimestamps() && batch->timestampType() != fs::LogAppendTime;
  std::vector<DocValue *> messages;
  bool expires = false;
  // The records are reached through the linked list of their completions, and the order of that
  // list is the order of the messages in the row.
  for (RecordCompletion *link = batch->head(); link != nullptr; link = link->next) {
    ProducerRecordCommon *r = link->record;
    Document *doc = Document::New(&arena, false, false);
    // An empty key leaves its field out, while an empty value is still written as a binary of
    // length 0. A reader can thus count on the value field in every message.
    if (r->GetKeyLength() != 0) put(doc, v.keyfield(), binary(r->GetKey(), r->GetKeyLength()));
    put(doc, v.valuefield(), binary(r->GetValue(), r->GetValueLength()));
    std::vector<DocValue *> headers;
    for (int32_t h = 0; h < r->GetHeaderCount(); ++h) {
      Document *header = Document::New(&arena, false, false);
      put(header, v.keyfield(), binary(r->GetHeaderKey(h), r->GetHeaderKeyLength(h)));
      // Header fields follow the opposite rule to record fields: the key is written even when
      // empty, and an empty value is left out.
      if (r->GetHeaderValueLength(h) != 0) {
        put(header, v.valuefield(), binary(r->GetHeaderValue(h), r->GetHeaderValueLength(h)));
      }
      headers.push_back(map(header));
    }
    // A record without headers gets no headers field at all, not an empty array.
    if (!headers.empty()) {
      auto [path, length] = name(v.headersfield());
      EXPECT_EQ(doc->SetArray(path, length, headers.data(), uint32_t(headers.size())), 0);
    }
    if (withDelta) {
      int16_t delta = 0;
      DocValue *value = DocValue::NewInArena(&arena);
      // The result of MessageTimeDelta picks the field's type. With a newest time stamp of 100000,
      // a record at 99910 has delta 90 and gets a byte, and one at 99820 has delta 180 and gets a
      // short.
      if (MessageTimeDelta(batch->maxTimestamp(), r->GetTimestamp(), &delta)) {
        value->SetByte(int8_t(delta));
      } else {
        value->SetShort(delta);
      }
      put(doc, v.msgfield116(), value);
    }
    messages.push_back(map(doc));
    // The expiry mark belongs to the row, so a single marker among ordinary records is enough to
    // set it.
    expires = expires || r->IsExpiryMarker();
  }
  Document *row = Document::New(&arena, true, false);
  auto [path, length] = name(v.msgfield110());
  EXPECT_EQ(row->SetArray(path, length, messages.data(), uint32_t(messages.size())), 0);
  // The count is cut to one signed byte. A batch of 64 is stored as 64, but one of 300 is stored
  // as 300 - 256 = 44, so for such a batch the length of the message array is the true count.
  EXPECT_EQ(row->SetByte(v.msgfield114().data(), uint32_t(v.msgfield114().size()),
                         int8_t(batch->numRecords())),
            0);
  EXPECT_EQ(row->SetString(v.msgfield113().data(), uint32_t(v.msgfield113().size()), client), 0);
  // Producer id and sequence go in together or not at all, and the flag alone decides, whatever
  // values the batch holds.
  if (idempotent) {
    EXPECT_EQ(row->SetLong(v.msgfield119().data(), uint32_t(v.msgfield119().size()),
                           batch->producerId),
              0);
    EXPECT_EQ(row->SetLong(v.msgfield120().data(), uint32_t(v.msgfield120().size()),
                           batch->seqNum),
              0);
  }
  EXPECT_EQ(row->SetByte(v.msgfield115().data(), uint32_t(v.msgfield115().size()),
                         int8_t(batch->timestampType())),
            0);
  if (expires) {
    EXPECT_EQ(row->SetBoolean(v.expireidprodfield().data(),
                              uint32_t(v.expireidprodfield().size()), true),
              0);
  }
  std::string bytes;
  RowColWriter writer;
  // The writer hands its output over in pieces, and the callback appends each one to bytes and
  // returns 0 for success. The string must therefore outlive the writer's last call.
  writer.Init(
      [](void *out, const uint8_t *data, size_t n) {
        static_cast<std::string *>(out)->append(reinterpret_cast<const char *>(data), n);
        return 0;
      },
      &bytes, 0, false, true, false, &arena);
  writer.AttachDocument(row);
  EXPECT_EQ(writer.WriteDocument(nullptr), 0);
  return bytes;
}

TEST(MessageRowTest, TheRowIsTheDocumentOfTheSameFieldsBuiltAsATree) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char *name;
    int records;             // in one batch
    std::string key, value;  // of every record; the value grows by the record's place
    Headers headers;         // of every record
    int64_t timestamp;       // of the newest record, each one 90 ms older; -1: none
    int32_t type;            // the batch's time-stamp type
    std::string client;
    bool idempotent;
  };
  const std::string big(70000, 'b');
  Headers many;
  // Headers h0, h3, h6 and so on have an empty value, so 100 of the 300 take the path that leaves
  // the value field out.
  for (int h = 0; h < 300; ++h) many.emplace_back("h" + std::to_string(h), h % 3 ? "x" : "");
  const Case cases[] = {
      {"one record", 1, "k", "v", {}, 5000, 2, "c", false},
      {"no keys, empty values", 3, "", "", {}, 5000, 2, "c", false},
      {"a full batch, byte and short deltas", 64, "key", "value", {}, 100000, 2, "client", false},
      {"untimed", 5, "k", "v", {}, -1, 2, "c", false},
      {"log append time", 5, "k", "v", {}, 5000, 3, "c", false},
      {"idempotent", 2, "k", "v", {}, 5000, 2, "c", true},
      {"keys, values and records across the size fields' limits", 64, std::string(12, 'k'),
       std::string(200, 'v'), {}, 9000, 2, std::string(12, 'c'), false},
      {"long keys, values and client", 2, std::string(300, 'k'), big, {}, 5000, 2,
       std::string(300, 'c'), false},
      {"headers with and without values", 3, "k", "v", {{"a", "1"}, {"b", ""}}, 5000, 2, "c",
       false},
      {"300 headers", 2, "k", "v", many, 5000, 2, "c", false},
      {"300 records in a batch without checks", 300, "k", "v", {}, 5000, 2, "c", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A case with more records than kMaxRecords builds its batch with -1 instead of 1.
    // AddRecordToBatch must then still take every record, as the ASSERT in the loop below demands.
    Batch b(c.records > ProducerRecordBatch::kMaxRecords ? -1 : 1);
    // A negative id and a sequence above 65535 show up any encoder that drops the sign or keeps
    // only 16 bits.
    b.batch.producerId = -4711;
    b.batch.seqNum = 70000;
    b.batch.setTimestampType(c.type);
    for (int i = 0; i < c.records; ++i) {
      // The last record added is the newest. With 64 records and a newest time stamp of 100000,
      // the first gets 100000 - 90 * 63 = 94330. An untimed case gives -1 to every record.
      const int64_t timestamp = c.timestamp < 0 ? -1 : c.timestamp - 90 * (c.records - 1 - i);
      // The value grows by one byte per record, so a base of 200 bytes gives lengths from 200 to
      // 263 and passes from 255 to 256 inside one batch.
      b.values.push_back(std::make_unique<std::string>(c.value + std::string(size_t(i), 'v')));
      b.records.push_back(std::make_unique<HeaderedRecord>(&b.feed, c.key, *b.values.back(),
                                                           timestamp, c.headers));
      ASSERT_TRUE(b.batch.AddRecordToBatch(&b.records.back()->completion));
    }
    Arena arena(TagTolvan);
    DocBytes out;
    ASSERT_EQ(EncodeMessageRow(&arena, &b.batch, {&c.client, c.idempotent}, kNoDocCompression,
                               &out),
              0);
    const std::string row(reinterpret_cast<const char *>(out.data), out.length);
    // EXPECT_TRUE reports only that the rows differ. EXPECT_EQ would print both binary rows, each
    // over 140000 bytes in the case with long values.
    EXPECT_TRUE(row == TreeRow(&b.batch, c.client, c.idempotent));
  }
  // An expiry marker beside a record.
  Batch b;
  b.records.emplace_back(ProducerRecordC::ExpiryMarker(&b.feed));
  ASSERT_TRUE(b.batch.AddRecordToBatch(&b.records.back()->completion));
  b.Add("k", "v", 100);
  const std::string client = "client-7";
  EXPECT_TRUE(Encode(&b, true) == TreeRow(&b.batch, client, true));
}

TEST(MessageRowTest, TheServerReadsTheRecordsAndTheirDeltas) {
  Batch b;
  // The first record is the newest here, and each delta counts back from the batch's newest time
  // stamp, not from the record before: 10000 - 9800 gives 200 for both of the last two.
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
  // This has to stop the test on a mismatch, since the loop below indexes want by the position of
  // the message.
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
    // Id and sequence are set in every case, so the cases without idempotence show that the flag
    // keeps them out of the row, not a missing value.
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
  // The limit lies between 1000 - 873 = 127, still a byte, and 1000 - 872 = 128, a short. A
  // difference beyond 16 bits wraps: 70000 - 65536 = 4464. A time stamp of -1 is plain arithmetic
  // here, 0 - (-1) = 1.
  const Case cases[] = {{1000, 1000, true, 0},     {1000, 873, true, 127},
                        {1000, 872, false, 128},   {100000, 70000, false, 30000},
                        {70000, 0, false, 4464},   // low 16 bits of 70000
                        {0, -1, true, 1}};
  for (const Case &c : cases) {
    // No case expects -1, so a call that left the output unset would fail the check.
    int16_t delta = -1;
    EXPECT_EQ(MessageTimeDelta(c.newest, c.record, &delta), c.isByte) << c.newest - c.record;
    EXPECT_EQ(delta, c.delta) << c.newest - c.record;
  }
}

TEST(MessageRowTest, ACompressedRowKeepsItsHeaderReadable) {
  Batch b;
  // Twenty equal records with 200 repeated characters each compress well, which the size
  // comparison below depends on.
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
  // The length read from the packed row is the size of the uncompressed row, so a reader can learn
  // how much room it needs before unpacking.
  EXPECT_EQ(length, plain.size());
}

}  // namespace
}  // namespace tesk
