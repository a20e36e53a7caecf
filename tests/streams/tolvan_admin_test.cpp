// Stream administration against the simulated cluster: streams made as
// pre-split tables of stream type with their families and expressions,
// topics created, edited, deleted and compacted by conditional writes, and
// the refusals of bad names and descriptors.
#include <gtest/gtest.h>

#include <memory>

#include "fs/inode/inode.h"
#include "platform/clock.h"
#include "streams/row_keys.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_admin.h"
#include "table/stream/stream_server_calls.h"
#include "testcluster/table_model.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

using testing_streams::StreamSimCluster;

class TolvanAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    admin_.reset(TolvanAdmin::Create(nullptr, nullptr));
    ASSERT_NE(admin_, nullptr);
    dir_ = std::string("/admin/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(hdfsCreateDirectory(fs, dir_.c_str()), 0);
    hdfsDisconnect(fs);
  }
  // A stream made by the administration handle.
  std::string MakeStream(const std::string &name, int32_t partitions) {
    fs::TolvanStreamDescriptor descriptor;
    descriptor.mutable_tolvanattr()->set_defaultpartitions(partitions);
    descriptor.mutable_tolvanattr()->set_autocreatetopics(true);
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(admin_->CreateStream(path, &descriptor, nullptr), 0);
    return path;
  }
  // The simulated table behind a stream path.
  testcluster::SimTable Table(const std::string &path) {
    CachedStream *stream = nullptr;
    EXPECT_EQ(admin_->OpenStreamAndCache(path, false, &stream), 0);
    const PlainFid fid = stream->inode->primaryFid();
    admin_->CloseStream(stream, 0);
    return *StreamSimCluster().tables().Table(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq});
  }
  fs::TolvanTopicMetaEntry Entry(const std::string &fullName) {
    fs::TolvanTopicMetaEntry entry;
    EXPECT_EQ(admin_->GetTopicMetaEntry(fullName, &entry), 0);
    return entry;
  }

  std::unique_ptr<TolvanAdmin> admin_;
  std::string dir_;
};

TEST(OrAcesTest, ExpressionsJoinAsPostfixOrs) {
  struct Case {
    const char *a, *b, *joined;
  };
  const Case cases[] = {{"u:1", "U:1", "u:1"}, {"u:1", "p", "p"},   {"p", "u:2", "p"},
                        {"u:1", "u:2", "u:1 u:2 |"}, {"", "u:2", "u:2"}, {"u:1", "", "u:1"},
                        {"u:1", "u:10", "u:1 u:10 |"}};
  for (const Case &c : cases) EXPECT_EQ(OrAces(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST_F(TolvanAdminTest, AStreamIsAPreSplitTableWithItsFamiliesAndExpressions) {
  fs::TolvanStreamDescriptor descriptor;
  descriptor.mutable_tolvanattr()->set_defaultpartitions(3);
  descriptor.set_ttl(86400);
  descriptor.set_produceperms("u:500");
  descriptor.set_consumeperms("g:7");
  const std::string path = dir_ + "/s1";
  ASSERT_EQ(admin_->CreateStream(path, &descriptor, nullptr), 0);
  const testcluster::SimTable table = Table(path);
  EXPECT_TRUE(table.stream);
  EXPECT_EQ(table.streamAttr.defaultpartitions(), 3);
  // One tablet before the partitions, then one per partition.
  std::vector<std::string> starts;
  for (const auto &tablet : table.tablets) starts.push_back(tablet.start);
  EXPECT_EQ(starts, (std::vector<std::string>{"", "\x03p000", "\x03p001", "\x03p002"}));
  std::vector<std::string> names;
  for (const fs::ColumnFamilyAttr &family : table.schema.families) {
    names.push_back(family.schfamily().name());
    ASSERT_EQ(family.aces_size(), 6) << family.schfamily().name();
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"default", "topicMeta", "cursors", "partitionAssigns"}));
  const fs::ColumnFamilyAttr &messages = table.schema.families[0];
  EXPECT_EQ(messages.schfamily().ttl(), 86400000);
  // Read by consumers, written by producers; the rest defaults to the
  // caller ("u:" and the caller's uid).
  const std::string self = messages.aces(0).expression();
  EXPECT_EQ(self.rfind("u:", 0), 0u);
  EXPECT_EQ(messages.aces(2).accesstype(), fs::FamilyWriteData);
  EXPECT_EQ(messages.aces(2).expression(), "u:500 " + self + " |");
  EXPECT_EQ(messages.aces(3).accesstype(), fs::FamilyReadData);
  EXPECT_EQ(messages.aces(3).expression(), "g:7 " + self + " |");
  EXPECT_EQ(messages.aces(5).expression(), "u:500");
  ASSERT_EQ(table.aces.aces_size(), 8);
  EXPECT_EQ(table.aces.aces(7).accesstype(), fs::Index);
  // A second creation finds it.
  EXPECT_EQ(admin_->CreateStream(path, &descriptor, nullptr), 17);
  // The stream works: a topic with the default partitions.
  ASSERT_EQ(admin_->CreateTopicWithDefaultFeeds(path + ":t", 1), 0);
  EXPECT_EQ(Entry(path + ":t").feedids_size(), 3);
}

TEST_F(TolvanAdminTest, StreamsWithBadPathsOrDescriptorsAreNotMade) {
  struct Case {
    const char *name;
    int32_t partitions;
    int64_t ttl;
    int err;
  };
  const Case cases[] = {{"with:colon", 1, 0, 22}, {"", 1, 0, 22},   {"many", 4096, 0, 22},
                        {"none", 0, 0, 22},       {"ttl", 1, -1, 22}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::TolvanStreamDescriptor descriptor;
    descriptor.mutable_tolvanattr()->set_defaultpartitions(c.partitions);
    descriptor.set_ttl(c.ttl);
    const std::string path = dir_ + "/" + c.name;
    EXPECT_EQ(admin_->CreateStream(path, &descriptor, nullptr), c.err);
    CachedStream *stream = nullptr;
    EXPECT_NE(admin_->OpenStreamAndCache(path, false, &stream), 0);
  }
  fs::TolvanStreamDescriptor compacted;
  compacted.mutable_tolvanattr()->set_compaction(fs::CompactionEnable);
  EXPECT_EQ(admin_->CreateStream(dir_ + "/compacted", &compacted, nullptr), 22);
  EXPECT_EQ(admin_->CreateStream(dir_ + "/null", nullptr, nullptr), 22);
}

TEST_F(TolvanAdminTest, TopicFullNamesAreChecked) {
  const std::string path = MakeStream("s", 1);
  const std::string s = path.substr(dir_.size());  // "/s"
  struct Case {
    std::string name;
    int err;
  };
  const std::vector<Case> cases = {
      {path + ":t", 0},          {path, 22},
      {path + ":", 22},          {dir_ + "/:t", 22},
      {path + ":.", 22},         {path + ":..", 22},
      {path + ":t$", 22},        {path + ":" + std::string(256, 'a'), 22},
      {path + ":" + std::string(255, 'a'), 0}, {"s:t", 22}};
  for (const Case &c : cases) {
    EXPECT_EQ(admin_->CreateTopic(c.name, 1, 1), c.err) << c.name.substr(0, 40);
  }
  EXPECT_EQ(admin_->CreateTopic(path + ":zero", 0, 1), 22);
}

TEST_F(TolvanAdminTest, EditingATopicOnlyAddsPartitions) {
  const std::string topic = MakeStream("s", 1) + ":t";
  ASSERT_EQ(admin_->CreateTopic(topic, 3, 1), 0);
  ASSERT_EQ(admin_->EditTopic(topic, true, 5, 1), 0);
  fs::TolvanTopicMetaEntry entry = Entry(topic);
  EXPECT_EQ(std::vector<int32_t>(entry.feedids().begin(), entry.feedids().end()),
            (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(entry.updateseq(), 2);
  EXPECT_EQ(admin_->EditTopic(topic, true, 5, 1), 0);  // nothing written
  EXPECT_EQ(admin_->EditTopic(topic, true, 2, 1), 22);
  EXPECT_EQ(admin_->EditTopic(topic, true, 4096, 1), 22);
  EXPECT_EQ(Entry(topic).updateseq(), 2);
  ASSERT_EQ(admin_->EditTopic(topic, true, 0, fs::LogAppendTime), 0);
  EXPECT_EQ(Entry(topic).ttype(), fs::LogAppendTime);
}

TEST_F(TolvanAdminTest, DeletingRetriesALostRaceAndRefusesASecondTime) {
  const std::string stream = MakeStream("s", 1);
  const std::string topic = stream + ":t";
  ASSERT_EQ(admin_->CreateTopic(topic, 2, 1), 0);
  // Another topic whose row has moved on to sequence 3.
  ASSERT_EQ(admin_->CreateTopic(stream + ":other", 1, 1), 0);
  ASSERT_EQ(admin_->EditTopic(stream + ":other", true, 2, 1), 0);
  ASSERT_EQ(admin_->EditTopic(stream + ":other", true, 3, 1), 0);
  // Another writer changes the row between the delete's read and its
  // conditional write: the write is refused, the delete reads again and
  // deletes what it finds then.
  int writes = 0;
  StreamSimCluster().tables().ScriptRacingWriter(
      [&](testcluster::SimTable &table, const std::string &key) {
        ++writes;
        table.rows[key] = table.rows[TopicMetaRowKeyText("other")];
      });
  ASSERT_EQ(admin_->DeleteTopic(topic), 0);
  const fs::TolvanTopicMetaEntry deleted = Entry(topic);
  EXPECT_TRUE(deleted.isdeleted());
  EXPECT_EQ(deleted.updateseq(), 4);
  EXPECT_EQ(deleted.feedids_size(), 3);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(admin_->DeleteTopic(topic), 2);
  EXPECT_EQ(admin_->EditTopic(topic, true, 4, 1), 2);
  EXPECT_EQ(admin_->CompactTopic(topic), 22);  // the stream does not compact
  fs::TopicFeedStatInfo info;
  EXPECT_EQ(admin_->StatTopicFeed(topic, 0, false, &info), 2);
}

// The server compacts the topic the event names: its partitions'
// statistics, read back with the topic's metadata, say when.
TEST_F(TolvanAdminTest, ACompactingStreamSendsACompactionEvent) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  const std::string stream = MakeStream("s", 1);
  fs::TolvanTableAttr attr = Table(stream).streamAttr;
  attr.set_compaction(fs::CompactionEnable);
  CachedStream *entry = nullptr;
  ASSERT_EQ(admin_->OpenStreamAndCache(stream, false, &entry), 0);
  const PlainFid fid = entry->inode->primaryFid();
  admin_->CloseStream(entry, 0);
  StreamSimCluster().tables().WithTable(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq},
                                        [&](testcluster::SimTable &t) { t.streamAttr = attr; });
  ASSERT_EQ(admin_->CreateTopic(stream + ":t", 2, 1), 0);
  const fs::TolvanTopicMetaEntry made = Entry(stream + ":t");
  for (const fs::LcPartitionStatus &status : made.lcprogress().lcstats()) {
    EXPECT_EQ(status.lcstatus(), fs::LC_NOT_STARTED);
  }
  const size_t before =
      StreamSimCluster().switchboard().Count(kTolvanServerProgram, kLogCompactionEventProc);
  const int64_t now = clock.RealtimeNanos() / 1000000;
  EXPECT_EQ(admin_->CompactTopic(stream + ":t"), 0);
  EXPECT_EQ(StreamSimCluster().switchboard().Count(kTolvanServerProgram, kLogCompactionEventProc),
            before + 1);
  const fs::TolvanTopicMetaEntry compacted = Entry(stream + ":t");
  EXPECT_EQ(compacted.lcprogress().numfeeds(), 2);
  ASSERT_EQ(compacted.lcprogress().lcstats_size(), 2);
  for (int i = 0; i < 2; ++i) {
    const fs::LcPartitionStatus &status = compacted.lcprogress().lcstats(i);
    EXPECT_EQ(status.feedid(), compacted.feedids(i));
    EXPECT_EQ(status.lcstatus(), fs::LC_DONE_SUCCESS);
    EXPECT_EQ(status.lastlctime(), now);
    EXPECT_EQ(status.lastlccompacttime(), now);
  }
  EXPECT_EQ(admin_->CompactTopic(stream + ":missing"), 2);
  // An event the server refuses is the compaction's error.
  StreamSimCluster().switchboard().Script(kTolvanServerProgram, kLogCompactionEventProc,
                                          {testcluster::Outcome::Status(13)});
  EXPECT_EQ(admin_->CompactTopic(stream + ":t"), 13);
}

TEST_F(TolvanAdminTest, MetadataAndStatisticsOfATopic) {
  const std::string stream = MakeStream("s", 2);
  ASSERT_EQ(admin_->CreateTopic(stream + ":t", 2, 1), 0);
  const fs::TolvanTopicMetaEntry entry = Entry(stream + ":t");
  EXPECT_EQ(entry.lcprogress().lcstats_size(), 2);  // no statistics row yet
  fs::TopicFeedStatInfo info;
  EXPECT_EQ(admin_->StatTopicFeed(stream + ":t", 1, false, &info), 0);
  EXPECT_EQ(admin_->StatTopicFeed(stream + ":t", 4096, false, &info), 22);
  fs::TopicFeedStatResponse response;
  EXPECT_EQ(admin_->StatFeedsOnTablet("relative", fs::FidMsg(), &response), 22);
  fs::TolvanTopicMetaEntry missing;
  EXPECT_EQ(admin_->GetTopicMetaEntry(stream + ":none", &missing), 2);
}

}  // namespace
}  // namespace tesk
