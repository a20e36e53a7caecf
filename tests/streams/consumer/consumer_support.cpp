/*
 * Writes stream rows the way a producer would and reads them back through the consumer engine.
 * BatchDocument encodes messages, PutBatch adds a producer id and a running sequence, and
 * PutDocument puts the feed's row key in front and sends the row to the tablet holding that key.
 * For reading, PollMessages loops over PollOnce, which copies each record out before its result
 * set is deleted. A topic has to be created before batches are put to it, because the row key
 * contains the uniquifier from the topic's meta row.
 */
#include "streams/consumer/consumer_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/rowcol_writer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/result_set.h"
#include "streams/row_keys.h"
#include "streams/stream_sim_cluster.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace testing_streams {

namespace {

// The context is the std::string given to the writer's Init. Bytes are appended, so output that
// arrives in several pieces ends up joined in order.
int AppendToString(void *context, const uint8_t *bytes, size_t length) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
  return 0;
}

// Arrays take DocValue pointers, so a message or header document is wrapped in a value from the
// same arena before it goes into one.
DocValue *MapValue(Arena *arena, Document *doc) {
  DocValue *value = DocValue::NewInArena(arena);
  value->SetMap(doc);
  return value;
}

// The value's length is passed explicitly, so it may contain zero bytes; the name is measured with
// strlen and may not.
void SetBytes(Document *doc, const char *name, const std::string &bytes) {
  doc->SetBinary(name, static_cast<uint32_t>(std::strlen(name)),
                 reinterpret_cast<const uint8_t *>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()));
}

// Named after the running test; a number tells repeated runs apart.
std::string StreamPathFor(const std::string &suffix) {
  // The counter is shared by the whole process, so two streams of one test get different paths
  // even with equal suffixes: "/consumer/0.Suite.Name", then "/consumer/1.Suite.Name". It works
  // only while a test runs, as current_test_info() is null otherwise.
  static std::atomic<int> made{0};
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("/consumer/") + std::to_string(made++) + "." + info->test_suite_name() +
         "." + info->name() + suffix;
}

}  // namespace

std::string BatchDocument(const std::vector<TestMessage> &messages, int8_t timestampType,
                          const std::string &producer, int64_t producerId, int64_t seq) {
  // Documents and values all live in this arena until the function returns; the encoded result is
  // collected in a string of its own.
  Arena arena(TagTolvan);
  Document *root = Document::New(&arena, true, false);
  std::vector<DocValue *> elements;
  for (const TestMessage &m : messages) {
    Document *message = Document::New(&arena, false, false);
    // An empty key leaves "k" out altogether, while "v" is written even when the value is empty.
    if (!m.key.empty()) SetBytes(message, "k", m.key);
    SetBytes(message, "v", m.value);
    message->SetLong("d", 1, m.delta);
    if (!m.headers.empty()) {
      std::vector<DocValue *> headers;
      for (const auto &[key, value] : m.headers) {
        Document *header = Document::New(&arena, false, false);
        SetBytes(header, "k", key);
        SetBytes(header, "v", value);
        headers.push_back(MapValue(&arena, header));
      }
      message->SetArray("h", 1, headers.data(), static_cast<uint32_t>(headers.size()));
    }
    elements.push_back(MapValue(&arena, message));
  }
  root->SetArray("m", 1, elements.data(), static_cast<uint32_t>(elements.size()));
  // The count is stored in one signed byte, so a batch should hold at most 127 messages.
  root->SetByte("c", 1, static_cast<int8_t>(messages.size()));
  if (timestampType != 0) root->SetByte("t", 1, timestampType);
  if (!producer.empty()) root->SetString("p", 1, producer);
  // Id and sequence go in together: with a producerId of 0, `seq` is ignored.
  if (producerId != 0) {
    root->SetLong("i", 1, producerId);
    root->SetLong("s", 1, seq);
  }
  std::string bytes;
  RowColWriter writer;
  writer.Init(AppendToString, &bytes, 0, false, true, false, &arena);
  writer.AttachDocument(root);
  EXPECT_EQ(writer.WriteDocument(nullptr), 0);
  return bytes;
}

// NumberedMessages(2, 2) gives k2/v2 and k3/v3, each with delta 0 and no headers; a count of 0
// gives an empty list.
std::vector<TestMessage> NumberedMessages(int first, int count) {
  std::vector<TestMessage> messages;
  for (int i = first; i < first + count; ++i) {
    messages.push_back({"k" + std::to_string(i), "v" + std::to_string(i), 0, {}});
  }
  return messages;
}

TestStream::TestStream(const std::string &suffix) : path_(StreamPathFor(suffix)) {
  // Starts as an error, so the check below passes only if the constructor stores 0.
  int err = -1;
  client_ = std::make_unique<TolvanClient>(nullptr, &err, 0, nullptr);
  EXPECT_EQ(err, 0);
  fs::TolvanTableAttr attr;
  attr.set_defaultpartitions(1);
  PlainFid fid;
  EXPECT_TRUE(MakeStreamTable(path_, attr, &fid));
  // Kept for ReplaceTopicMeta and AddTablet, which reach into the simulated tables by fid instead
  // of going through the client.
  fid_ = testcluster::SimFid{fid.cid, fid.cinum, fid.uniq};
}

// The body runs before the members are destroyed, so the streams are released while the client
// still exists.
TestStream::~TestStream() { client_->ReleaseStreams(); }

int TestStream::CreateTopic(const std::string &topic, int32_t partitions, int32_t *uniq) {
  fs::TolvanTopicMetaEntry entry;
  const int err = client_->CreateTopic(path_, topic, partitions, 1, false, &entry);
  // Written whatever the result was, so it means something only when 0 is returned.
  if (uniq != nullptr) *uniq = entry.topicuniq();
  return err;
}

// Reads the meta entry, then puts a copy with the deleted flag set and updateseq raised by one,
// passing the entry it read as the value to check against. A put that reports no error but was not
// applied is returned as 11.
int TestStream::DeleteTopic(const std::string &topic) {
  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  int err = client_->GetStreamInode(path_, true, &stream, &attributes);
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, topic, false);
  const std::string metaKey(key.view());
  FreeStreamRowKey(nullptr, &key);
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  if (err == 0) err = client_->GetTopicMetaEntry(stream, true, {metaKey}, false, &entries, &errors);
  // The lookup has a result per key besides its overall one; a single key was asked for, so its
  // result is at index 0.
  if (err == 0) err = errors[0];
  if (err == 0) {
    fs::TolvanTopicMetaEntry deleted = entries[0];
    deleted.set_isdeleted(true);
    deleted.set_updateseq(entries[0].updateseq() + 1);
    bool applied = false;
    err = client_->JsonCheckAndPut(stream, metaKey, attributes.topicMetaFamily, &entries[0],
                                   deleted, &applied);
    if (err == 0 && !applied) err = 11;
  }
  client_->CloseStream(stream, err);
  return err;
}

// The uniquifier is looked up on every call, not remembered: a topic deleted and created again has
// a new one, and with it new row keys.
std::string TestStream::FeedKey(const std::string &topic, int32_t partition) {
  CachedStream *stream = nullptr;
  EXPECT_EQ(client_->OpenStreamAndCache(path_, true, &stream), 0);
  StreamRowKey metaKey = MakeTopicMetaRowKey(nullptr, topic, false);
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  EXPECT_EQ(client_->GetTopicMetaEntry(stream, true, {std::string(metaKey.view())}, false,
                                       &entries, &errors),
            0);
  FreeStreamRowKey(nullptr, &metaKey);
  client_->CloseStream(stream, 0);
  const uint32_t uniq = entries.empty() ? 0 : static_cast<uint32_t>(entries[0].topicuniq());
  StreamRowKey made;
  EXPECT_TRUE(MakeFeedRowKeyWithFiller(nullptr, topic, partition, uniq, false, &made));
  const std::string key(made.view());
  FreeStreamRowKey(nullptr, &made);
  return key;
}

int64_t TestStream::PutBatch(const std::string &topic, int32_t partition,
                             const std::vector<TestMessage> &messages, int64_t rowTime) {
  // As a producer's batches: a put the RPC layer sends again after a lost
  // reply is stored once.
  constexpr int64_t kTestProducerId = 7;
  // The sequence is counted per stream, across all its topics and partitions; the first batch gets
  // 1. The empty producer name leaves "p" out.
  return PutDocument(topic, partition, BatchDocument(messages, 2, "", kTestProducerId, ++batches_),
                     rowTime);
}

int64_t TestStream::PutDocument(const std::string &topic, int32_t partition,
                                const std::string &document, int64_t rowTime) {
  const std::string key = FeedKey(topic, partition);
  CachedStream *stream = nullptr;
  EXPECT_EQ(client_->OpenStreamAndCache(path_, true, &stream), 0);
  TableHandle *table = TableOf(stream->inode);
  TabletEntry tablet;
  fs::PutResponse response;
  TabletCache::Clear(table);  // tablets may have moved
  int err = TabletCache::GetTablet(table, stream->client(), key, &tablet, false);
  if (err == 0) {
    fs::PutRequest request;
    fs::CompressedRow *row = request.add_rows();
    // Key and document travel as one run of bytes, told apart by the lengths: a 20-byte key with a
    // 100-byte document gives keylen 20, rowlen 120 and valuelen 100.
    const std::string bytes = key + document;
    row->set_keylen(static_cast<uint32_t>(key.size()));
    row->set_rowlen(static_cast<uint32_t>(bytes.size()));
    if (rowTime != 0) row->set_timestamp(static_cast<uint64_t>(rowTime));
    fs::FamilyValueIndex *index = row->add_familyindexes();
    index->set_familyid(1);
    index->set_valuelen(static_cast<uint32_t>(document.size()));
    // iovec needs a non-const pointer, and `copy` has to stay alive until the RPC returns.
    std::string copy = bytes;
    const std::vector<iovec> slices{iovec{copy.data(), copy.size()}};
    err = DBPutRPC(stream->client(), table, tablet.fid, &request, &response, slices);
  }
  client_->CloseStream(stream, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(response.rowstatus_size(), 1);
  // After a failed lookup or put without a row status the response is empty, so this also turns
  // those failures into -1.
  if (response.rowstatus_size() != 1 || response.rowstatus(0) != 0) return -1;
  return static_cast<int64_t>(response.seqnums(0));
}

// Stores the bytes as given, straight into the simulated row, without encoding them. The result is
// also false when the schema has no "topicMeta" family.
bool TestStream::ReplaceTopicMeta(const std::string &topic, const std::string &document) {
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, topic, false);
  const std::string metaKey(key.view());
  FreeStreamRowKey(nullptr, &key);
  bool replaced = false;
  StreamSimCluster().tables().WithTable(fid_, [&](testcluster::SimTable &t) {
    auto row = t.rows.find(metaKey);
    if (row == t.rows.end()) return;
    for (const fs::ColumnFamilyAttr &family : t.schema.families) {
      if (family.schfamily().name() != "topicMeta") continue;
      row->second[static_cast<int32_t>(family.schfamily().id())] = document;
      replaced = true;
    }
  });
  return replaced;
}

bool TestStream::AddTablet(const std::string &splitKey, uint32_t cid) {
  testcluster::TableModel &tables = StreamSimCluster().tables();
  // The split comes first so that a tablet starting at splitKey exists to be moved. If only the
  // move fails, the result is false but the split remains.
  return tables.Split(fid_, splitKey) && tables.Move(fid_, splitKey, cid);
}

ListenerImpl *NewConsumer(const std::vector<std::pair<std::string, std::string>> &settings) {
  TolvanConfig config;
  EXPECT_EQ(config.SetConfigParam("auto.offset.reset", "earliest"), 0);
  // Applied after the default above, in the order given, so a test can pass its own
  // "auto.offset.reset".
  for (const auto &[key, value] : settings) {
    EXPECT_EQ(config.SetConfigParam(key.c_str(), value.c_str()), 0) << key;
  }
  ListenerImpl *consumer = ListenerImpl::Create(&config, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(consumer, nullptr);
  return consumer;
}

void CloseConsumer(ListenerImpl *consumer) {
  if (consumer != nullptr) consumer->Close(nullptr, 30000);
  // This waits for the whole process, even when `consumer` is null, so another consumer still open
  // can hold it up until the 60-second limit.
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

int PollOnce(ListenerImpl *consumer, uint64_t timeoutMs, std::vector<Received> *got) {
  auto *set = new OneMessageListenerResultSet(consumer);
  const int err = consumer->Poll(set, timeoutMs);
  ListenerResultSetFeed **records = nullptr;
  uint32_t count = 0;
  if (err == 0) set->GetRecords(&records, &count);
  for (uint32_t r = 0; r < count; ++r) {
    ListenerResultSetFeed *record = records[r];
    TolvanTopicFeed *partition = record->partition();
    // The second condition lets a record with an error and no messages through once: with
    // messageCount 0 and m 0, message(0) is null, so an entry with just the partition and the
    // error is added and the loop ends.
    for (uint32_t m = 0; m < record->messageCount() || (m == 0 && record->error() != 0); ++m) {
      Received one;
      one.stream = partition->streamName();
      one.topic = partition->topicName();
      one.partition = partition->feedId();
      one.error = record->error();
      if (const MessageInfo *info = record->message(m)) {
        // Key and value are given as offsets into the set's buffer, so they are copied into
        // strings before the set is deleted.
        const uint8_t *buffer = set->buffer();
        one.offset = info->offset;
        one.key.assign(reinterpret_cast<const char *>(buffer + info->keyOffset), info->keyLength);
        one.value.assign(reinterpret_cast<const char *>(buffer + info->valueOffset),
                         info->valueLength);
        one.timestamp = info->timestamp;
      }
      got->push_back(one);
      if (record->message(m) == nullptr) break;
    }
  }
  delete set;
  return err;
}

std::vector<Received> PollMessages(ListenerImpl *consumer, size_t wanted, int64_t waitMs) {
  std::vector<Received> got;
  // Real time even under a test's clock, so the loop ends although a ManualClock stands still. The
  // list may then be shorter than `wanted`, and callers check its size.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // On a test's clock a poll's time-out would not pass: polls do not wait
  // then, and the loop gives the fetchers time between them.
  const bool testClock = &CurrentClock() != &SystemClock();
  while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    PollOnce(consumer, testClock ? 0 : 100, &got);
    if (testClock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

std::unique_ptr<TolvanTopicFeed> Partition(const std::string &fullName, int32_t id) {
  // The last colon separates path and topic, and the name must contain one. For "/s:a" the colon
  // is at 2 and the topic's length is 4 - 2 - 1 = 1.
  const size_t colon = fullName.rfind(':');
  auto partition = std::make_unique<TolvanTopicFeed>(fullName, colon, fullName.size() - colon - 1,
                                                     id);
  partition->InitShortNames();
  return partition;
}

}  // namespace testing_streams
}  // namespace tesk
