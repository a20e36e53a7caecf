// Message rows put to a stream table land in the simulated cluster's one
// store of feed rows: the table server reads each row's document with its
// own code, numbers the rows of a feed by their message counts, answers
// each row's first offset, takes a producer's resent batch once and
// refuses an expired producer id; the stream server's fetch reads the
// same rows back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fenn_client.h"
#include "platform/arena.h"
#include "streams/doc_json_bridge.h"
#include "streams/row_keys.h"
#include "streams/stream_fetch.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_client.h"
#include "streams/write_conditions.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"
#include "testcluster/programs/message_document.h"

namespace tesk {
namespace {

using testing_streams::MakeStreamTable;
using testing_streams::StreamSimCluster;

std::string Encoded(const std::string &json) { return testing_streams::EncodedJson(json); }

// A batch document of `count` messages, with a producer id and sequence
// when `producer` is not 0.
std::string Batch(int count, int64_t producer = 0, int64_t seq = 0, bool expires = false) {
  std::string messages;
  for (int i = 0; i < count; ++i) {
    messages += std::string(i ? "," : "") + R"({"k":"key)" + std::to_string(i) +
                R"(","v":")" + std::string(10 + i, 'v') + R"(","d":{"$byte":)" +
                std::to_string(i) + "}}";
  }
  std::string json = R"({"m":[)" + messages + R"(],"c":{"$byte":)" + std::to_string(count) +
                     R"(},"p":"client-1")";
  if (producer != 0) {
    json += R"(,"i":)" + std::to_string(producer) + R"(,"s":)" + std::to_string(seq);
  }
  if (expires) json += R"(,"expireIdProd":true)";
  return json + R"(,"t":{"$byte":2}})";
}

TEST(MessageDocumentTest, TheServerReadsWhatTheLibraryWrites) {
  struct Case {
    std::string json;
    int64_t count;
    bool producer;
    int64_t id, seq;
    bool expires;
  };
  const std::vector<Case> cases = {
      {Batch(1), 1, false, 0, 0, false},
      {Batch(64), 64, false, 0, 0, false},
      {Batch(3, 5000000000LL, 7), 3, true, 5000000000LL, 7, false},
      {Batch(2, 1001, 0, true), 2, true, 1001, 0, true},
      // Fields before and after the count, nested maps and long names.
      {R"({"a":{"b":[1,2,{"q":"x"}]},"c":{"$byte":9},"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz":null})",
       9, false, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    testcluster::SimMessageFields fields;
    ASSERT_TRUE(testcluster::ReadMessageFields(Encoded(c.json), &fields));
    EXPECT_EQ(fields.count, c.count);
    EXPECT_EQ(fields.hasProducer, c.producer);
    EXPECT_EQ(fields.producerId, c.id);
    EXPECT_EQ(fields.seq, c.seq);
    EXPECT_EQ(fields.expiresProducer, c.expires);
  }
}

TEST(MessageDocumentTest, DocumentsWithoutACountOrCutShortAreRefused) {
  testcluster::SimMessageFields fields;
  EXPECT_FALSE(testcluster::ReadMessageFields(Encoded(R"({"m":[],"p":"x"})"), &fields));
  EXPECT_FALSE(testcluster::ReadMessageFields("", &fields));
  const std::string whole = Encoded(Batch(4, 1001, 3));
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(testcluster::ReadMessageFields(whole.substr(0, n), &fields)) << n;
  }
}

TEST(MessageDocumentTest, IntegersAreFoundAtFieldPaths) {
  const std::string doc =
      Encoded(R"({"a":{"b":{"c":-5},"n":{"$byte":-3}},"s":"x","m":[1],"top":9})");
  struct Case {
    const char *path;
    bool found;
    int64_t value;
  };
  const Case cases[] = {{"a.b.c", true, -5}, {"a.n", true, -3}, {"top", true, 9},
                        {"a.b", false, 0},   {"s", false, 0},   {"a.x", false, 0},
                        {"m", false, 0},     {"a.b.c.d", false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int64_t value = 0;
    EXPECT_EQ(testcluster::ReadDocumentInteger(doc, c.path, &value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
  // The comparand of a field condition, as the library builds it.
  Arena arena(TagTolvan);
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1} << 40}) {
    const fs::FilterMsg filter = MakeFieldConditionFilter(fs::EQUAL, 1, "v.updateSeq", v, &arena);
    fs::ConditionFilterProto condition;
    fs::BinaryComparatorProto comparand;
    ASSERT_TRUE(condition.ParseFromString(filter.serializedfilter()));
    ASSERT_TRUE(comparand.ParseFromString(
        condition.filtercomparator().comparator().serializedcomparator()));
    int64_t read = 7;
    ASSERT_TRUE(testcluster::ReadDocumentInteger(comparand.value(), "X", &read));
    EXPECT_EQ(read, v);
  }
}

class MessageRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = -1;
    client_ = std::make_unique<TolvanClient>(nullptr, &err, 0, nullptr);
    ASSERT_EQ(err, 0);
    path_ = std::string("/message-rows/") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::TolvanTableAttr attr;
    attr.set_defaultpartitions(2);
    PlainFid fid;
    ASSERT_TRUE(MakeStreamTable(path_, attr, &fid));
    tableFid_ = testcluster::SimFid{fid.cid, fid.cinum, fid.uniq};
    StreamSimCluster().tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      for (const fs::ColumnFamilyAttr &family : t.schema.families) {
        if (family.schfamily().name() == "default") familyId_ = family.schfamily().id();
      }
    });
    ASSERT_NE(familyId_, 0);
    // The server takes rows of a topic its meta row holds.
    fs::TolvanTopicMetaEntry topic;
    ASSERT_EQ(client_->CreateTopic(path_, "topic", 2, 1, false, &topic), 0);
    uniq_ = static_cast<uint32_t>(topic.topicuniq());
    feedIds_.assign(topic.feedids().begin(), topic.feedids().end());
    ASSERT_EQ(client_->OpenStreamAndCache(path_, true, &stream_), 0);
  }
  void TearDown() override {
    if (stream_ != nullptr) client_->CloseStream(stream_, 0);
    client_->ReleaseStreams();
  }

  std::string FeedKey(int feed, bool withSlot) {
    StreamRowKey key;
    EXPECT_TRUE(MakeFeedRowKeyWithFiller(nullptr, "topic", feedIds_.at(static_cast<size_t>(feed)),
                                         uniq_, withSlot, &key));
    std::string out(key.view());
    FreeStreamRowKey(nullptr, &key);
    return out;
  }

  struct Row {
    std::string key;
    std::string document;
    bool timed = false;
    uint64_t time = 0;
  };
  // One put of `rows` to the tablet of the first row's key.
  int Put(const std::vector<Row> &rows, fs::PutResponse *response, TabletEntry *tablet) {
    TableHandle *table = TableOf(stream_->inode);
    int err = TabletCache::GetTablet(table, stream_->client(), rows[0].key, tablet, false);
    if (err != 0) return err;
    fs::PutRequest request;
    std::vector<std::string> bytes;
    for (const Row &row : rows) {
      bytes.push_back(row.key + row.document);
      fs::CompressedRow *descriptor = request.add_rows();
      descriptor->set_keylen(static_cast<uint32_t>(row.key.size()));
      descriptor->set_rowlen(static_cast<uint32_t>(bytes.back().size()));
      if (row.timed) descriptor->set_timestamp(row.time);
      fs::FamilyValueIndex *index = descriptor->add_familyindexes();
      index->set_familyid(familyId_);
      index->set_valuelen(static_cast<uint32_t>(row.document.size()));
    }
    std::vector<iovec> slices;
    for (std::string &b : bytes) slices.push_back(iovec{b.data(), b.size()});
    return DBPutRPC(stream_->client(), table, tablet->fid, &request, response, slices);
  }
  // The rows program 37 fetches from the tablet: keys and documents.
  std::vector<std::pair<std::string, std::string>> Fetch(const TabletEntry &tablet) {
    return testing_streams::FetchTabletRows(stream_->client(), tablet.fid);
  }

  std::unique_ptr<TolvanClient> client_;
  std::string path_;
  CachedStream *stream_ = nullptr;
  int32_t familyId_ = 0;
  uint32_t uniq_ = 0;
  std::vector<int32_t> feedIds_;
  testcluster::SimFid tableFid_;
};

// The sequence a stored row's key carries.
int64_t SeqOf(const std::string &key) {
  FeedRowKeyFields fields;
  int64_t seq = -1;
  EXPECT_EQ(ParseFeedRowKeySeq(key, &fields, &seq), kSeqAssigned) << key;
  return seq;
}

TEST_F(MessageRowsTest, RowsAreNumberedPerFeedAndFetchedBackInOrder) {
  const std::string feed0 = FeedKey(0, true), feed1 = FeedKey(1, false);
  fs::PutResponse response;
  TabletEntry tablet;
  const std::vector<Row> first = {{feed0, Encoded(Batch(10)), true, 1700000000123},
                                  {feed0, Encoded(Batch(64))},
                                  {feed1, Encoded(Batch(5))}};
  ASSERT_EQ(Put(first, &response, &tablet), 0);
  ASSERT_EQ(response.rowstatus_size(), 3);
  ASSERT_EQ(response.seqnums_size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(response.rowstatus(i), 0);
  EXPECT_EQ(response.seqnums(0), 0u);
  EXPECT_EQ(response.seqnums(1), 10u);
  EXPECT_EQ(response.seqnums(2), 0u);  // a feed of its own
  ASSERT_EQ(Put({{feed0, Encoded(Batch(1))}}, &response, &tablet), 0);
  EXPECT_EQ(response.seqnums(0), 74u);

  const auto rows = Fetch(tablet);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<int64_t> seqs;
  for (const auto &row : rows) seqs.push_back(SeqOf(row.first));
  EXPECT_EQ(seqs, (std::vector<int64_t>{0, 10, 74, 0}));  // in key order
  // The count slot, when the key has one, holds the row's message count.
  EXPECT_EQ(GetFeedRowMessageCount(rows[0].first), 10u);
  EXPECT_EQ(GetFeedRowMessageCount(rows[1].first), 64u);
  EXPECT_EQ(GetFeedRowMessageCount(rows[3].first), 0u);
  // The document as sent, with the row time in its header.
  const std::string &served = rows[1].second;
  ASSERT_GE(served.size(), 7u);
  EXPECT_EQ(served[0] & 1, 1);
  EXPECT_EQ(served.substr(7), first[1].document.substr(1));
  // No second store: the table's ordinary rows hold none of them (only
  // the topic's meta row).
  EXPECT_EQ(StreamSimCluster().tables().RowCount(tableFid_), 1u);
}

TEST_F(MessageRowsTest, ResentBatchesAreTakenOnceAndExpiredIdsRefused) {
  const std::string feed = FeedKey(1, false);
  const int64_t producer = StreamSimCluster().stream_feeds().NextProducerId();
  fs::PutResponse response;
  TabletEntry tablet;
  ASSERT_EQ(Put({{feed, Encoded(Batch(3, producer, 0))}, {feed, Encoded(Batch(2, producer, 1))}},
                &response, &tablet),
            0);
  EXPECT_EQ(response.seqnums(1), 3u);
  // The reply was lost: the same batches come again, with one more.
  ASSERT_EQ(Put({{feed, Encoded(Batch(3, producer, 0))},
                 {feed, Encoded(Batch(2, producer, 1))},
                 {feed, Encoded(Batch(4, producer, 2, true))}},
                &response, &tablet),
            0);
  ASSERT_EQ(response.seqnums_size(), 3);
  EXPECT_EQ(response.seqnums(0), 0u);
  EXPECT_EQ(response.seqnums(1), 3u);
  EXPECT_EQ(response.seqnums(2), 5u);
  EXPECT_EQ(Fetch(tablet).size(), 3u);
  // The last batch carried the expiry mark: the id is gone.
  ASSERT_EQ(Put({{feed, Encoded(Batch(1, producer, 3))}}, &response, &tablet), 0);
  EXPECT_EQ(response.rowstatus(0), 127);
  EXPECT_EQ(Fetch(tablet).size(), 3u);
}

TEST_F(MessageRowsTest, RowsTheServerCannotTakeAreRefusedAlone) {
  const std::string feed = FeedKey(0, false);
  std::string assigned = feed;
  assigned.replace(assigned.size() - 16, 16, "0000000000000005");
  fs::PutResponse response;
  TabletEntry tablet;
  ASSERT_EQ(Put({{assigned, Encoded(Batch(1))},
                 {feed, Encoded(R"({"m":[],"p":"no count"})")},
                 {feed, "not a document"},
                 {feed, Encoded(Batch(2))}},
                &response, &tablet),
            0);
  ASSERT_EQ(response.rowstatus_size(), 4);
  EXPECT_EQ(response.rowstatus(0), 22);
  EXPECT_EQ(response.rowstatus(1), 22);
  EXPECT_EQ(response.rowstatus(2), 22);
  EXPECT_EQ(response.rowstatus(3), 0);
  EXPECT_EQ(response.seqnums(3), 0u);
  EXPECT_EQ(Fetch(tablet).size(), 1u);
}

// Rows for a topic the server's meta row does not hold are refused with 2
// and the writer is told to read the topic again: a producer that kept a
// topic the stream lost must not be told of offsets nobody can read.
TEST_F(MessageRowsTest, RowsOfATopicTheStreamDoesNotHoldAreRefused) {
  fs::TolvanTopicMetaEntry gone;
  ASSERT_EQ(client_->CreateTopic(path_, "gone", 1, 1, false, &gone), 0);
  StreamRowKey metaKey = MakeTopicMetaRowKey(nullptr, "gone", false);
  const std::string goneMeta(metaKey.view());
  FreeStreamRowKey(nullptr, &metaKey);
  StreamSimCluster().tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    t.rows.erase(goneMeta);  // the stream lost the topic (an empty restart)
  });
  struct Case {
    const char *what;
    std::string topic;
    int32_t feed;
    uint32_t uniq;
  };
  const int32_t beyond = *std::max_element(feedIds_.begin(), feedIds_.end()) + 1;
  const std::vector<Case> cases = {
      {"a topic never made", "never", 0, uniq_},
      {"a topic the stream lost", "gone", gone.feedids(0), static_cast<uint32_t>(gone.topicuniq())},
      {"another incarnation", "topic", feedIds_[0], uniq_ + 1},
      {"a partition the topic lacks", "topic", beyond, uniq_},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StreamRowKey made;
    ASSERT_TRUE(MakeFeedRowKeyWithFiller(nullptr, c.topic, c.feed, c.uniq, false, &made));
    const std::string key(made.view());
    FreeStreamRowKey(nullptr, &made);
    fs::PutResponse response;
    TabletEntry tablet;
    ASSERT_EQ(Put({{key, Encoded(Batch(3))}, {FeedKey(0, false), Encoded(Batch(1))}}, &response,
                  &tablet),
              0);
    ASSERT_EQ(response.rowstatus_size(), 2);
    EXPECT_EQ(response.rowstatus(0), 2);
    EXPECT_EQ(response.rowstatus(1), 0);
    EXPECT_TRUE(response.flag6());
    EXPECT_TRUE(StreamSimCluster().stream_feeds().Rows(tableFid_, key.substr(0, key.size() - 16),
                                                       key.substr(0, key.size() - 16) + "\x7f")
                    .empty());
  }
}

// A topic read with its offsets: each feed's last offset as the stream
// server counts the rows the table server took.
TEST_F(MessageRowsTest, TopicsAreReadWithTheLastOffsetOfEachFeed) {
  fs::TolvanTopicMetaEntry topic;
  ASSERT_EQ(client_->CreateTopic(path_, "counted", 2, 1, false, &topic), 0);
  StreamRowKey made;
  ASSERT_TRUE(MakeFeedRowKeyWithFiller(nullptr, "counted", topic.feedids(0),
                                       static_cast<uint32_t>(topic.topicuniq()), false, &made));
  const std::string feed(made.view());
  FreeStreamRowKey(nullptr, &made);
  fs::PutResponse response;
  TabletEntry tablet;
  ASSERT_EQ(Put({{feed, Encoded(Batch(10))}, {feed, Encoded(Batch(5))}}, &response, &tablet), 0);
  // Rows of another topic's feed in the same tablet do not count.
  ASSERT_EQ(Put({{FeedKey(0, false), Encoded(Batch(40))}}, &response, &tablet), 0);

  StreamRowKey metaKey = MakeTopicMetaRowKey(nullptr, "counted", false);
  const std::vector<std::string> keys{std::string(metaKey.view())};
  FreeStreamRowKey(nullptr, &metaKey);
  for (bool wantOffsets : {false, true}) {
    SCOPED_TRACE(wantOffsets);
    std::vector<fs::TolvanTopicMetaEntry> entries;
    std::vector<int> errors;
    ASSERT_EQ(client_->GetTopicMetaEntry(stream_, true, keys, wantOffsets, &entries, &errors), 0);
    ASSERT_EQ(errors[0], 0);
    ASSERT_EQ(entries[0].lastseqs_size(), 2);
    EXPECT_EQ(entries[0].lastseqs(0), wantOffsets ? 14 : 0);
    // Nothing written there: no last offset (the no-offset value without
    // the query).
    EXPECT_EQ(entries[0].lastseqs(1), wantOffsets ? -1 : 0);
  }
}

// The keys a scan of the stream table's whole range gets through the table
// server, reply after reply, with these limits of one reply.
std::vector<std::string> ScannedKeys(FennClient *client, TableHandle *table, uint64_t maxRows,
                                     uint32_t prefetch, int *replies) {
  std::vector<std::string> keys;
  char *buffer = nullptr;
  uint64_t capacity = 0;
  std::string from;
  *replies = 0;
  for (;;) {
    TabletEntry tablet;
    EXPECT_EQ(TabletCache::GetTablet(table, client, from, &tablet, false), 0);
    fs::ScanRequest request;
    fs::ScanResponse response;
    request.set_startrow(from);
    request.set_maxrows(maxRows);
    request.set_prefetchbytes(prefetch);
    uint64_t length = 0;
    if (DBScanRPC(client, table, tablet.fid, &request, &response, nullptr, nullptr, &buffer,
                  &capacity, &length) != 0) {
      ADD_FAILURE() << "scan failed";
      break;
    }
    ++*replies;
    const char *at = buffer;
    for (const fs::ScanRow &row : response.rows()) {
      keys.emplace_back(at, row.keylen());
      at += row.keylen();
      for (const fs::FamilyValueIndex &family : row.familyindexes()) at += family.valuelen();
    }
    if (!response.has_nextrow()) break;
    from = response.nextrow();
  }
  std::free(buffer);
  return keys;
}

// Scans of a stream table come in replies as large as the request allows:
// every message row and ordinary row comes once, in key order, whatever
// the limits.
TEST_F(MessageRowsTest, ScansOfManyRowsComeInRepliesThatLoseNothing) {
  fs::PutResponse response;
  TabletEntry tablet;
  std::vector<Row> rows(40, Row{FeedKey(0, false), Encoded(Batch(3))});
  ASSERT_EQ(Put(rows, &response, &tablet), 0);
  std::vector<std::string> expected;
  for (const auto &row : Fetch(tablet)) expected.push_back(row.first);
  ASSERT_EQ(expected.size(), 40u);
  // Ordinary rows between two message rows and after them all.
  const std::vector<std::string> ordinary = {expected[10] + "!", expected.back() + "~"};
  StreamSimCluster().tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    for (const std::string &key : ordinary) t.rows[key][familyId_] = "plain";
  });
  expected.insert(expected.begin() + 11, ordinary[0]);
  expected.push_back(ordinary[1]);
  // The topic's meta row sorts first.
  StreamRowKey meta = MakeTopicMetaRowKey(nullptr, "topic", false);
  expected.insert(expected.begin(), std::string(meta.view()));
  FreeStreamRowKey(nullptr, &meta);

  struct Case {
    uint64_t maxRows;
    uint32_t prefetch;
    int fewestReplies;
  };
  for (const Case &c : {Case{0, 64u << 20, 1}, Case{3, 64u << 20, 14}, Case{0, 1, 42},
                        Case{7, 200, 6}}) {
    SCOPED_TRACE(testing::Message() << c.maxRows << " rows, " << c.prefetch << " bytes");
    int replies = 0;
    EXPECT_EQ(ScannedKeys(stream_->client(), TableOf(stream_->inode), c.maxRows, c.prefetch,
                          &replies),
              expected);
    EXPECT_GE(replies, c.fewestReplies);
  }
}

}  // namespace
}  // namespace tesk
