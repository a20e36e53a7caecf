/*
 * Runs each test against a stream of its own and checks what the producer wrote by fetching it
 * back. A test makes the stream, opens a producer, builds records on handles and sends them; the
 * callback notes partition and offset in the record, and the final check looks up the fetched
 * message at that place. Handles, records and callback contexts belong to the fixture, so the raw
 * pointers it hands out stay good until the test ends.
 */
#include "streams/producer/producer_fixture.h"

#include <atomic>
#include <chrono>
#include <set>

#include "fs/inode/inode.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_client.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace testing_streams {

void Callbacks::Heard(int32_t error, ProducerRecordCommon *, int32_t partition, int64_t offset,
                      void *context) {
  // The record is filled in before the count goes up under the mutex, so a thread that WaitFor
  // lets through also sees these fields.
  auto *pair = static_cast<std::pair<Callbacks *, SentRecord *> *>(context);
  SentRecord *sent = pair->second;
  ++sent->calls;
  sent->error = error;
  sent->partition = partition;
  sent->offset = offset;
  Callbacks *self = pair->first;
  std::lock_guard<std::mutex> lock(self->mutex_);
  ++self->heard_;
  self->cond_.notify_all();
}

bool Callbacks::WaitFor(int count, int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count runs over the whole test and is never reset: to wait for 5 more callbacks after 3
  // were heard, pass 8.
  return cond_.wait_for(lock, std::chrono::seconds(seconds), [&] { return heard_ >= count; });
}

int Callbacks::heard() {
  std::lock_guard<std::mutex> lock(mutex_);
  return heard_;
}

void ProducerTest::SetUp() {
  // Named after the test; a number tells repeated runs apart.
  static std::atomic<int> made{0};
  stream_ = std::string("/producer/") + std::to_string(made++) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

void ProducerTest::TearDown() {
  // A test that closes its producer itself must set producer_ to null, or it is closed a second
  // time here.
  if (producer_ != nullptr) producer_->Close(nullptr);
  producer_ = nullptr;
  for (auto &handle : handles_) handle->ReleaseSendBuffer(nullptr);
}

void ProducerTest::MakeStream(int32_t partitions, bool autoCreate, fs::TolvanTimestampType type) {
  fs::TolvanTableAttr attr;
  attr.set_defaultpartitions(partitions);
  attr.set_autocreatetopics(autoCreate);
  attr.set_timestamptype(type);
  PlainFid fid;
  // A failed ASSERT leaves only this method; the calling test runs on.
  ASSERT_TRUE(MakeStreamTable(stream_, attr, &fid));
}

TolvanProducer *ProducerTest::Open(const TolvanConfig *config) {
  producer_ = TolvanProducer::GetProducer(config, nullptr, nullptr, nullptr, false);
  EXPECT_NE(producer_, nullptr);
  return producer_;
}

TolvanTopicFeed *ProducerTest::Handle(const std::string &topic, int32_t partition) {
  handles_.push_back(std::make_unique<TolvanTopicFeed>(stream_, topic, partition, true));
  return handles_.back().get();
}

SentRecord *ProducerTest::NewRecord(TolvanTopicFeed *handle, const std::string &key,
                                    const std::string &value, int64_t timestamp) {
  auto sent = std::make_unique<SentRecord>();
  sent->key = key;
  sent->value = value;
  auto toBytes = [](const std::string &s) {
    // Empty keys and values go in as a null pointer with length 0. The others point into the
    // SentRecord's own strings, which stay put when its unique_ptr moves into records_.
    return s.empty() ? nullptr : reinterpret_cast<const uint8_t *>(s.data());
  };
  sent->record = std::make_unique<ProducerRecordC>(
      handle, toBytes(sent->key), static_cast<int32_t>(sent->key.size()), toBytes(sent->value),
      static_cast<int32_t>(sent->value.size()), timestamp);
  std::lock_guard<std::mutex> lock(recordsLock_);
  records_.push_back(std::move(sent));
  return records_.back().get();
}

int ProducerTest::Send(SentRecord *record, bool block) {
  auto *context = new std::pair<Callbacks *, SentRecord *>(&callbacks_, record);
  {
    std::lock_guard<std::mutex> lock(recordsLock_);
    // Stored before the send, because the callback may run on another thread before Send returns.
    // The lock is there for tests that send from several threads.
    contexts_.emplace_back(context);
  }
  record->record->setInFlight(true);
  const int err =
      producer_->Send(record->record.get(), Callbacks::Heard, context, nullptr, block);
  if (err != 0) record->record->setInFlight(false);
  return err;
}

std::map<int32_t, std::vector<FetchedMessage>> StreamFeedMessages(const std::string &streamPath,
                                                                  const std::string &topic) {
  int err = 0;
  TolvanClient client(nullptr, &err, 0, nullptr);
  CachedStream *stream = nullptr;
  std::map<int32_t, std::vector<FetchedMessage>> feeds;
  // ASSERT cannot be used in a function that returns a value, hence the null check below.
  EXPECT_EQ(client.OpenStreamAndCache(streamPath, false, &stream), 0);
  if (stream == nullptr) return feeds;
  TabletEntry tablet;
  EXPECT_EQ(TabletCache::GetTablet(TableOf(stream->inode), stream->client(), "", &tablet, false),
            0);
  feeds = FetchFeedMessages(stream->client(), tablet.fid, topic);
  client.CloseStream(stream, 0);
  client.ReleaseStreams();
  return feeds;
}

std::map<int32_t, std::vector<FetchedMessage>> ProducerTest::Messages(const std::string &topic) {
  return StreamFeedMessages(stream_, topic);
}

// Distinct places, a matching message at each and equal totals together prove a one-to-one match.
// If a batch of 2 were written twice, the feed would hold 4 messages against 2 records and the
// total would fail. Callbacks must have finished, since the fields are read without a lock, and
// `records` must name everything ever written to the topic.
void ProducerTest::ExpectDeliveredOnce(const std::string &topic,
                                       const std::vector<SentRecord *> &records) {
  const auto feeds = Messages(topic);
  std::set<std::pair<int32_t, int64_t>> named;
  for (SentRecord *sent : records) {
    ASSERT_EQ(sent->calls, 1) << sent->value.size();
    ASSERT_EQ(sent->error, 0);
    ASSERT_TRUE(named.insert({sent->partition, sent->offset}).second)
        << "two records at " << sent->partition << "/" << sent->offset;
    auto feed = feeds.find(sent->partition);
    ASSERT_NE(feed, feeds.end()) << sent->partition;
    // The offset serves as index into the feed, so a bad one has to stop the check before the
    // lookup.
    ASSERT_GE(sent->offset, 0);
    ASSERT_LT(static_cast<size_t>(sent->offset), feed->second.size());
    const FetchedMessage &message = feed->second[static_cast<size_t>(sent->offset)];
    EXPECT_EQ(message.offset, sent->offset);
    EXPECT_EQ(message.message.value, sent->value);
    EXPECT_EQ(message.message.key, sent->key);
  }
  size_t total = 0;
  for (const auto &[feed, messages] : feeds) {
    // Offsets of a feed run from 0 without gaps: every message once.
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].offset, int64_t(i));
    total += messages.size();
  }
  EXPECT_EQ(total, records.size());
}

}  // namespace testing_streams
}  // namespace tesk
