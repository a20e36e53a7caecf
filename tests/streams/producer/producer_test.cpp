// The producer end to end against the simulated cluster: records of many
// sizes to many partitions from many threads, each called back once with
// the partition and offset program 37 fetches it back at; an idempotent
// producer across lost replies; automatic topic creation and its refusal.
#include <thread>

#include "streams/producer/producer_fixture.h"
#include "fs/inode/inode.h"
#include "streams/producer/producer_topic_entry.h"
#include "streams/row_keys.h"
#include "streams/stream_trace.h"
#include "streams/tolvan_client.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

using namespace testing_streams;

std::string Value(int thread, int i) {
  // Sizes from 0 to a few KiB; some records fill a batch's byte limit.
  const size_t size = static_cast<size_t>((i * 37 + thread * 11) % 3000);
  std::string value(size, static_cast<char>('a' + (i + thread) % 26));
  if (size >= 8) value.replace(0, 8, std::to_string(thread * 100000 + i).substr(0, 8));
  return value;
}

// Flushes of one partition may run in parallel (the default): every record
// is delivered once, in the order the server applied the puts. With one
// flush at a time a thread's records to one partition also keep their
// order.
TEST_F(ProducerTest, RecordsFromManyThreadsAreDeliveredOnce) {
  MakeStream(4, true);
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel flushers" : "one flush at a time");
    TolvanConfig config;
    ASSERT_EQ(config.SetConfigParam("streams.parallel.flushers.per.partition",
                                    parallel ? "true" : "false"),
              0);
    ASSERT_NE(Open(&config), nullptr);
    const std::string topic = parallel ? "par" : "seq";
    constexpr int kThreads = 4;
    constexpr int kRecords = 600;
    std::vector<std::vector<SentRecord *>> perThread(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      // Named partitions (cached in their handles), keyed records and
      // keyless ones chosen by the producer.
      TolvanTopicFeed *named[4];
      for (int p = 0; p < 4; ++p) named[p] = Handle(topic, p);
      TolvanTopicFeed *chosen = Handle(topic, -1);
      for (int i = 0; i < kRecords; ++i) {
        const std::string key = i % 3 == 1 ? "key-" + std::to_string(i % 17) : std::string();
        perThread[t].push_back(NewRecord(i % 3 == 0 ? named[i % 4] : chosen, key, Value(t, i)));
      }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (SentRecord *record : perThread[t]) EXPECT_EQ(Send(record), 0);
      });
    }
    for (std::thread &t : threads) t.join();
    ASSERT_EQ(producer_->Flush(nullptr, false), 0);
    std::vector<SentRecord *> all;
    for (const auto &list : perThread) all.insert(all.end(), list.begin(), list.end());
    ExpectDeliveredOnce(topic, all);
    // The topic was created with the stream's default partitions.
    int32_t partitions = 0;
    EXPECT_EQ(producer_->GetNumPartitions(TopicName(topic), &partitions, nullptr), 0);
    EXPECT_EQ(partitions, 4);
    for (const auto &list : perThread) {
      std::map<int32_t, int64_t> last;
      for (SentRecord *record : list) {
        if (parallel || record->record->GetTopicPartition()->feedId() < 0) continue;
        auto it = last.find(record->partition);
        if (it != last.end()) {
          EXPECT_GT(record->offset, it->second);
        }
        last[record->partition] = record->offset;
      }
    }
    producer_->Close(nullptr);
    producer_ = nullptr;
  }
}

TEST_F(ProducerTest, AnIdempotentProducerWritesEachBatchOnceAcrossLostReplies) {
  MakeStream(2, true);
  TolvanConfig config;
  config.setEnableIdempotence(true);
  ASSERT_NE(Open(&config), nullptr);
  // Replies of puts are lost after the server took the rows: the client
  // sends the same batches again and the server takes them once.
  StreamSimCluster().switchboard().Script(
      kTableProgram, kPutProcedure,
      {testcluster::Outcome::Of(testcluster::Fault::kCloseConnection),
       testcluster::Outcome::Answer(),
       testcluster::Outcome::Of(testcluster::Fault::kCloseConnection)});
  std::vector<SentRecord *> records;
  for (int i = 0; i < 300; ++i) {
    records.push_back(NewRecord(Handle("idem", i % 2), "", std::string(200 + i, 'x')));
    ASSERT_EQ(Send(records.back()), 0);
    if (i % 100 == 99) {
      ASSERT_EQ(producer_->Flush(nullptr, false), 0);
    }
  }
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ExpectDeliveredOnce("idem", records);
  EXPECT_EQ(StreamSimCluster().switchboard().Pending(kTableProgram, kPutProcedure), 0u);
}

TEST_F(ProducerTest, ClosingAnIdempotentProducerExpiresItsIdsPerPartition) {
  MakeStream(3, true);
  TolvanConfig config;
  config.setEnableIdempotence(true);
  ASSERT_NE(Open(&config), nullptr);
  for (int p = 0; p < 3; ++p) ASSERT_EQ(Send(NewRecord(Handle("ex", p), "", "v")), 0);
  ASSERT_EQ(producer_->Close(nullptr), 0);
  producer_ = nullptr;
  // One marker row after the record of each partition.
  const auto feeds = Messages("ex");
  ASSERT_EQ(feeds.size(), 3u);
  for (const auto &[feed, messages] : feeds) {
    ASSERT_EQ(messages.size(), 2u) << feed;
    EXPECT_EQ(messages[0].message.value, "v");
    EXPECT_EQ(messages[1].message.value, "");
  }
}

TEST_F(ProducerTest, TopicsOfAStreamWithoutAutomaticCreationMustExist) {
  MakeStream(2, false);
  ASSERT_NE(Open(nullptr), nullptr);
  SentRecord *missing = NewRecord(Handle("missing", 0), "", "v");
  EXPECT_EQ(Send(missing), 1);
  EXPECT_EQ(missing->calls, 0);  // the front end completes refused records
  int err = 0;
  TolvanClient admin(nullptr, &err, 0, nullptr);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(admin.CreateTopic(stream_, "made", 3, 1, false, nullptr), 0);
  admin.ReleaseStreams();
  SentRecord *ok = NewRecord(Handle("made", 2), "", "v");
  EXPECT_EQ(Send(ok), 0);
  // Partitions outside the topic are refused.
  EXPECT_EQ(Send(NewRecord(Handle("made", 3), "", "v")), 22);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ExpectDeliveredOnce("made", {ok});
  EXPECT_EQ(ok->partition, 2);
}

// A creation that names an upstream table finds the topic already there
// (made without one): it is reused only when the caller allows reusing an
// existing topic; otherwise the creation fails with 17 and says so.
TEST_F(ProducerTest, ACreationWithAnUpstreamReusesAnExistingTopicOnlyWhenAllowed) {
  MakeStream(2, true);
  ASSERT_NE(Open(nullptr), nullptr);
  int err = 0;
  TolvanClient admin(nullptr, &err, 0, nullptr);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(admin.CreateTopic(stream_, "there", 2, 1, false, nullptr), 0);
  admin.ReleaseStreams();
  fs::TableUpstreamDesc upstream;
  upstream.set_tablepath("/tables/source");
  upstream.set_uuid("0123456789abcdef");
  // Long names are cut in the trace: the lines are matched from the name's
  // closing parenthesis on.
  const struct {
    bool useExisting;
    int expected;
    const char *line;  // expected in the trace, or null
  } cases[] = {
      {false, 17, ") that already exists, and failed to reuse it. useExistingTopic flag (false)"},
      {true, 0, nullptr},
  };
  for (const auto &c : cases) {
    TolvanProducer::TopicCreation creation;
    creation.upstream = &upstream;
    creation.useExistingTopic = c.useExisting;
    ProducerTopicEntry *entry = nullptr;
    int answer = -1;
    const std::string trace = StreamTraceOf([&] {
      answer = producer_->FetchTopicMetadatAndPossiblyCreateTopic(TopicName("there"), true, &entry,
                                                                  nullptr, nullptr, &creation);
    });
    EXPECT_EQ(answer, c.expected) << c.useExisting;
    if (c.line != nullptr) {
      EXPECT_NE(trace.find(") that already exists\n"), std::string::npos) << trace;
      EXPECT_NE(trace.find(c.line), std::string::npos) << trace;
      EXPECT_EQ(trace.find("create topic failed"), std::string::npos) << trace;
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->numPartitions, 2);
      entry->Unref();
    }
  }
  // The reuse wrote the upstream table into the topic's meta row.
  CachedStream *cached = nullptr;
  ASSERT_EQ(admin.OpenStreamAndCache(stream_, false, &cached), 0);
  fs::TolvanTopicMetaEntry meta;
  EXPECT_EQ(admin.FetchTopicMetaEntry(cached, true, TopicMetaRowKeyText("there"), false, &meta), 0);
  admin.CloseStream(cached, 0);
  admin.ReleaseStreams();
  EXPECT_EQ(meta.tag().upstreamdesc().uuid(), upstream.uuid());
  EXPECT_EQ(meta.tag().upstreamdesc().tablepath(), upstream.tablepath());
  EXPECT_EQ(meta.feedids_size(), 2);
}

// A topic entry made from a stream that was replaced since the producer's
// entry of the topic was made (what a creator that lost the race to a
// creator on the new stream finds): the new entry takes the topic's name,
// and the line says which entry now serves the topic.
TEST_F(ProducerTest, AnEntryOfAReplacedStreamGivesWayToTheNewOne) {
  MakeStream(2, true);
  ASSERT_NE(Open(nullptr), nullptr);
  // The refresher's first pass (it reads every topic) is over before the
  // stream changes; the next comes when a topic asks or the age is up.
  for (int i = 0; i < 60000 && producer_->counters().refreshPasses.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(producer_->counters().refreshPasses.load(), 0);
  ProducerTopicEntry *entry = nullptr;
  ASSERT_EQ(producer_->FetchTopicMetadatAndPossiblyCreateTopic(TopicName("t"), true, &entry,
                                                               nullptr, nullptr),
            0);
  const PlainFid before = entry->streamFid();
  entry->Unref();
  // The stream is made again under its path; the producer forgets the
  // stream it had open.
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(hdfsDelete(fs, stream_.c_str(), 0), 0);
  hdfsDisconnect(fs);
  MakeStream(2, true);
  CachedStream *opened = nullptr;
  ASSERT_EQ(producer_->OpenStreamAndCache(stream_, true, &opened), 0);
  producer_->CloseStream(opened, 116);
  const std::string trace = StreamTraceOf([&] {
    ASSERT_EQ(producer_->FetchTopicMetadatAndPossiblyCreateTopic(TopicName("t"), true, &entry,
                                                                 nullptr, nullptr),
              0);
  });
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->streamFid() == before);
  char line[64];
  snprintf(line, sizeof line, ", topic entry %p", static_cast<const void *>(entry));
  const size_t at = trace.find(line);
  ASSERT_NE(at, std::string::npos) << trace;
  const size_t newline = trace.rfind('\n', at);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  const std::string head = trace.substr(start, at - start);
  EXPECT_NE(head.find(" INFO StreamsProducer "), std::string::npos) << head;
  EXPECT_NE(head.find("Creating sendbuffers for topic "), std::string::npos) << head;
  entry->Unref();
}

// A topic the stream lost under a producer (the cluster restarted empty,
// the same road as a topic removed while it is written): its rows are
// refused, so the records report the refusal instead of offsets nobody
// can read, and the producer reads the topic again. A partition whose
// flush was not queued yet when that reading dropped the topic's send
// buffers reports the flush without a stream (-2) instead. On a stream
// that creates topics the next records start the topic over and are read
// back.
TEST_F(ProducerTest, ATopicTheStreamLostFailsItsRecordsAndStartsOver) {
  MakeStream(2, true);
  ASSERT_NE(Open(nullptr), nullptr);
  auto sendAll = [&](const std::string &prefix) {
    std::vector<SentRecord *> sent;
    for (int i = 0; i < 4; ++i) {
      sent.push_back(NewRecord(Handle("t", i % 2), "", prefix + std::to_string(i)));
      EXPECT_EQ(Send(sent.back()), 0);
    }
    EXPECT_EQ(producer_->Flush(nullptr, false), 0);
    return sent;
  };
  std::vector<SentRecord *> written = sendAll("before");
  ExpectDeliveredOnce("t", written);
  CachedStream *opened = nullptr;
  ASSERT_EQ(producer_->OpenStreamAndCache(stream_, true, &opened), 0);
  const PlainFid fid = opened->inode->primaryFid();
  producer_->CloseStream(opened, 0);
  StreamSimCluster().tables().WithTable(testcluster::SimFid{fid.cid, fid.cinum, fid.uniq},
                                        [](testcluster::SimTable &t) { t.rows.erase("\x03Tt"); });
  const int64_t reads = producer_->counters().metaReads.load();
  for (SentRecord *record : sendAll("lost")) {
    EXPECT_EQ(record->calls, 1);
    EXPECT_TRUE(record->error == 2 || record->error == -2) << record->error;
    EXPECT_EQ(record->offset, -1);
  }
  for (int i = 0; i < 60000 && producer_->counters().metaReads.load() == reads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(producer_->counters().metaReads.load(), reads);
  for (int i = 0; i < 60000 && producer_->TopicCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The topic made again has the same partitions, whose rows the loss
  // here kept: they hold the records written before and after, once.
  for (SentRecord *record : sendAll("after")) written.push_back(record);
  ExpectDeliveredOnce("t", written);
}

TEST_F(ProducerTest, RefusedRecordsGiveTheirClaimsBack) {
  MakeStream(1, false);
  TolvanConfig config;
  ASSERT_EQ(config.SetConfigParam("message.max.bytes", "100"), 0);
  ASSERT_NE(Open(&config), nullptr);
  // Too long for the producer, a topic that cannot be created, a partition
  // that does not exist: each refused many times, and the pool is whole.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(Send(NewRecord(Handle("t", 0), "", std::string(101, 'v'))), 7);
    EXPECT_EQ(Send(NewRecord(Handle("none", 0), "k", std::string(50, 'v'))), 1);
  }
  EXPECT_EQ(producer_->bufferPool().used(), 0u);
}

}  // namespace
}  // namespace tesk
