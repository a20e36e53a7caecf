// Topic meta rows through the client base against the simulated table
// server: creation, a second creation, re-creation of a deleted topic and
// batch reads with missing rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "streams/doc_json_bridge.h"
#include "streams/row_keys.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_client.h"
#include "streams/topic_meta_record.h"
#include "table/json/json_record.h"
#include "table/json/json_table_client.h"
#include "table/json/json_table_ops.h"
#include "table/table_open.h"
#include "platform/arena.h"
#include "platform/client_counters.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace {

using testing_streams::MakeStreamTable;

class TopicMetaRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = -1;
    client_ = std::make_unique<TolvanClient>(nullptr, &err, 0, nullptr);
    ASSERT_EQ(err, 0);
    // A number tells repeated runs apart.
    static int made = 0;
    path_ = std::string("/meta-rows/") + std::to_string(made++) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::TolvanTableAttr attr;
    attr.set_defaultpartitions(3);
    attr.set_autocreatetopics(false);
    attr.set_timestamptype(fs::LogAppendTime);
    PlainFid fid;
    ASSERT_TRUE(MakeStreamTable(path_, attr, &fid));
  }
  void TearDown() override {
    if (client_) client_->ReleaseStreams();
  }
  std::string Key(const std::string &topic) {
    StreamRowKey key = MakeTopicMetaRowKey(nullptr, topic, false);
    std::string out(key.view());
    FreeStreamRowKey(nullptr, &key);
    return out;
  }

  std::unique_ptr<TolvanClient> client_;
  std::string path_;
};

TEST_F(TopicMetaRowsTest, CreateReadAndCreateAgain) {
  fs::TolvanTopicMetaEntry made;
  ASSERT_EQ(client_->CreateTopic(path_, "t1", 0, 1, false, &made), 0);
  EXPECT_EQ(made.feedids_size(), 3);  // the stream's default
  EXPECT_EQ(made.ttype(), fs::LogAppendTime);  // the stream's type
  EXPECT_EQ(made.topicuniq(), 1);
  EXPECT_EQ(made.updateseq(), 1);

  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  ASSERT_EQ(client_->GetStreamInode(path_, true, &stream, &attributes), 0);
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  ASSERT_EQ(client_->GetTopicMetaEntry(stream, true, {Key("missing"), Key("t1")}, false, &entries,
                                       &errors),
            0);
  EXPECT_EQ(errors[0], 2);
  EXPECT_EQ(errors[1], 0);
  EXPECT_EQ(entries[1].feedids_size(), 3);
  EXPECT_EQ(entries[1].lastseqs_size(), 3);
  EXPECT_EQ(entries[1].updateseq(), 1);

  fs::TolvanTopicMetaEntry existing;
  EXPECT_EQ(client_->CreateTopic(path_, "t1", 5, 2, false, &existing), 17);
  EXPECT_EQ(existing.feedids_size(), 3);  // the existing entry is handed out

  // A deleted topic comes back as its next incarnation.
  fs::TolvanTopicMetaEntry deleted = entries[1];
  deleted.set_isdeleted(true);
  deleted.set_updateseq(2);
  const int32_t family = attributes.topicMetaFamily;
  bool applied = false;
  // A write whose sequence condition does not hold is not applied.
  fs::TolvanTopicMetaEntry stale = entries[1];
  stale.set_updateseq(7);
  ASSERT_EQ(client_->JsonCheckAndPut(stream, Key("t1"), family, &stale, deleted, &applied), 0);
  EXPECT_FALSE(applied);
  ASSERT_EQ(client_->JsonCheckAndPut(stream, Key("t1"), family, &entries[1], deleted, &applied),
            0);
  EXPECT_TRUE(applied);
  fs::TolvanTopicMetaEntry again;
  ASSERT_EQ(client_->CreateTopic(path_, "t1", 2, 2, false, &again), 0);
  EXPECT_EQ(again.topicuniq(), 2);
  EXPECT_EQ(again.updateseq(), 3);
  EXPECT_EQ(again.feedids_size(), 2);
  EXPECT_EQ(again.ttype(), fs::CreateTime);
  client_->CloseStream(stream, 0);
}

// The rows a read hands out live in the arenas of its gets; the caller's
// arena frees every one of them.
TEST_F(TopicMetaRowsTest, ReadsFreeEveryArenaOfTheirGets) {
  fs::TolvanTopicMetaEntry made;
  ASSERT_EQ(client_->CreateTopic(path_, "t1", 0, 1, false, &made), 0);
  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  ASSERT_EQ(client_->GetStreamInode(path_, true, &stream, &attributes), 0);
  ClientCounters &counters = GetClientCounters();
  const int64_t madeBefore = counters.getArenas.load() + counters.multiGetArenas.load();
  const int64_t freedBefore = counters.arenasFreed.load();
  for (int read = 0; read < 10; ++read) {
    std::vector<fs::TolvanTopicMetaEntry> entries;
    std::vector<int> errors;
    ASSERT_EQ(client_->GetTopicMetaEntry(stream, true, {Key("t1"), Key("missing")}, false,
                                         &entries, &errors),
              0);
    ASSERT_EQ(errors[0], 0);
    EXPECT_EQ(entries[0].feedids_size(), 3);
  }
  client_->CloseStream(stream, 0);
  const int64_t gotten = counters.getArenas.load() + counters.multiGetArenas.load() - madeBefore;
  EXPECT_GE(gotten, 10);
  EXPECT_EQ(counters.arenasFreed.load() - freedBefore, gotten);
}

TEST_F(TopicMetaRowsTest, CreationsThatAreRefused) {
  struct Case {
    const char *topic;
    int32_t partitions;
    int32_t timestampType;
    bool autoCreate;
    int err;
  };
  const Case cases[] = {
      {"too-many", 4096, 1, false, 22},
      {"a/b", 1, 1, false, 22},
      {"..", 1, 1, false, 22},
      {"bad-type", 1, 4, false, 22},
      {"auto", 1, 1, true, 1},  // the stream does not create topics on use
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(client_->CreateTopic(path_, c.topic, c.partitions, c.timestampType, c.autoCreate,
                                   nullptr),
              c.err);
  }
  EXPECT_EQ(client_->CreateTopic(path_ + "-missing", "t", 1, 1, false, nullptr), 22);
  // Nothing was written and no stream stays open.
  CachedStream *stream = nullptr;
  ASSERT_EQ(client_->OpenStreamAndCache(path_, true, &stream), 0);
  EXPECT_EQ(stream->refs.load(), 2);
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  ASSERT_EQ(client_->GetTopicMetaEntry(stream, false, {Key("too-many"), Key("auto")}, false,
                                       &entries,
                                       &errors),
            0);
  EXPECT_EQ(errors, (std::vector<int>{2, 2}));
  client_->CloseStream(stream, 0);
}

// Another writer changes the topic's row between the creator's read and
// its conditional write: the server refuses the write, and the creator
// reads again and finds the other writer's topic.
TEST_F(TopicMetaRowsTest, ACreatorThatLosesTheRaceReadsAgain) {
  ASSERT_EQ(client_->CreateTopic(path_, "winner", 4, 1, false, nullptr), 0);
  auto &tables = testing_streams::StreamSimCluster().tables();
  // Copies the winner's row to `key` the way a concurrent creator would.
  auto racer = [&](testcluster::SimTable &table, const std::string &key) {
    table.rows[key] = table.rows[Key("winner")];
  };
  // A new topic: the row-absent condition fails.
  tables.ScriptRacingWriter(racer);
  fs::TolvanTopicMetaEntry got;
  EXPECT_EQ(client_->CreateTopic(path_, "fresh", 2, 1, false, &got), 17);
  EXPECT_EQ(got.feedids_size(), 4);  // what the other writer stored

  // A deleted topic made again: the sequence condition fails.
  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  ASSERT_EQ(client_->GetStreamInode(path_, true, &stream, &attributes), 0);
  fs::TolvanTopicMetaEntry old;
  ASSERT_EQ(client_->CreateTopic(path_, "gone", 1, 1, false, &old), 0);
  fs::TolvanTopicMetaEntry deleted = old;
  deleted.set_isdeleted(true);
  deleted.set_updateseq(5);
  bool applied = false;
  ASSERT_EQ(client_->JsonCheckAndPut(stream, Key("gone"), attributes.topicMetaFamily, &old,
                                     deleted, &applied),
            0);
  ASSERT_TRUE(applied);
  tables.ScriptRacingWriter(racer);
  EXPECT_EQ(client_->CreateTopic(path_, "gone", 2, 1, false, &got), 17);
  EXPECT_EQ(got.feedids_size(), 4);
  EXPECT_EQ(got.updateseq(), 1);
  client_->CloseStream(stream, 0);
}

// Log-compaction statistics: one status per feed of the topic, filled
// from the statistics row where it names the feed.
TEST_F(TopicMetaRowsTest, LogCompactionStatisticsFillTheEntrysFeeds) {
  fs::TolvanTopicMetaEntry entry;
  ASSERT_EQ(client_->CreateTopic(path_, "compacted", 3, 1, false, &entry), 0);
  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  ASSERT_EQ(client_->GetStreamInode(path_, true, &stream, &attributes), 0);
  StreamRowKey made = MakeLcStatsRowKey(nullptr, "compacted", entry.topicuniq());
  const std::string key(made.view());
  FreeStreamRowKey(nullptr, &made);

  // No row yet: every feed is listed, none with statistics.
  ASSERT_EQ(client_->GetTopicLcStats(stream, key, &entry), 0);
  ASSERT_EQ(entry.lcprogress().lcstats_size(), 3);
  EXPECT_EQ(entry.lcprogress().numfeeds(), 3);
  EXPECT_EQ(entry.lcprogress().lcstats(1).feedid(), entry.feedids(1));
  EXPECT_EQ(entry.lcprogress().lcstats(1).lastlctime(), 0);

  // The row names the second feed only (members "\x03p" + three hex digits).
  char feed[16];
  std::snprintf(feed, sizeof feed, "\\u0003p%03x", static_cast<unsigned>(entry.feedids(1)));
  const std::string stats = std::string(R"({"partitionAssigns":{"lcStats":{"lcNumFeeds":3,")") +
                            feed + R"(":{"lcFeedId":)" + std::to_string(entry.feedids(1)) +
                            R"(,"lastLcTime":1000,"lastLcCompactTime":900,)" +
                            R"("lcStatus":{"$byte":1}}}}})";
  // Written as the server's compactor would, through the JSON layer.
  Arena arena(TagTolvan);
  JsonRecord *record = JsonRecord::New(&arena, reinterpret_cast<const uint8_t *>(key.data()),
                                       key.size(), false);
  record->document = testing_streams::DocumentFromJson(&arena, stats);
  std::unique_ptr<JsonTableClient> table;
  ASSERT_EQ(JsonTableClient::Open(stream->client(), TableOf(stream->inode), &table), 0);
  int32_t *codes = nullptr;
  uint8_t *done = nullptr;
  ASSERT_EQ(EncodeJsonRecords(table.get(), table.get(), &arena, nullptr, &record, 1, &codes,
                              &done, false),
            0);
  ASSERT_EQ(codes[0], 0);
  ASSERT_EQ(client_->GetTopicLcStats(stream, key, &entry), 0);
  ASSERT_EQ(entry.lcprogress().lcstats_size(), 3);
  EXPECT_EQ(entry.lcprogress().lcstats(1).lastlctime(), 1000);
  EXPECT_EQ(entry.lcprogress().lcstats(1).lastlccompacttime(), 900);
  EXPECT_EQ(entry.lcprogress().lcstats(1).lcstatus(), 1);
  EXPECT_EQ(entry.lcprogress().lcstats(0).lastlctime(), 0);
  client_->CloseStream(stream, 0);
}

}  // namespace
}  // namespace tesk
