// Test support for the producer against the simulated cluster: a stream
// per test, records whose callbacks note what they heard, and the
// messages program 37 fetches back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "streams/producer/producer_record.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/stream_fetch.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_topic_feed.h"
#include "table/rpc/table_call.h"
#include "testcluster/switchboard.h"
#include "tolvancommon.pb.h"

namespace tesk {
namespace testing_streams {

// The table server's put (program kTableProgram), as the switchboard
// counts and scripts it.
constexpr uint16_t kPutProcedure = 1;

// One record with its buffers and what its callback heard.
struct SentRecord {
  std::string key;
  std::string value;
  std::unique_ptr<ProducerRecordC> record;
  int calls = 0;
  int32_t error = -999;
  int32_t partition = -999;
  int64_t offset = -999;
};

// Counts callbacks; waits (bounded) for a number of them.
class Callbacks {
 public:
  static void Heard(int32_t error, ProducerRecordCommon *record, int32_t partition,
                    int64_t offset, void *context);
  // True when `count` callbacks were heard within the limit.
  bool WaitFor(int count, int seconds = 60);
  int heard();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int heard_ = 0;
};

// The messages of every feed of `topic` of the stream at `streamPath`.
std::map<int32_t, std::vector<FetchedMessage>> StreamFeedMessages(const std::string &streamPath,
                                                                  const std::string &topic);

class ProducerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A stream /producer/<test name> with `partitions` default partitions.
  void MakeStream(int32_t partitions, bool autoCreate,
                  fs::TolvanTimestampType type = fs::CreateTime);
  // A producer on `config` (null: defaults); closed by TearDown.
  TolvanProducer *Open(const TolvanConfig *config);
  std::string TopicName(const std::string &topic) const { return stream_ + ":" + topic; }
  // A handle of `topic` (partition -1: chosen by the producer), kept until
  // the test ends.
  TolvanTopicFeed *Handle(const std::string &topic, int32_t partition);
  // A record over its own buffers; `timestamp` -1 for none.
  SentRecord *NewRecord(TolvanTopicFeed *handle, const std::string &key,
                        const std::string &value, int64_t timestamp = -1);
  int Send(SentRecord *record, bool block = true);
  // The messages of every feed of `topic`.
  std::map<int32_t, std::vector<FetchedMessage>> Messages(const std::string &topic);
  // Every record heard once without error, at the message its partition
  // and offset name, and every message of `topic` is one of them.
  void ExpectDeliveredOnce(const std::string &topic, const std::vector<SentRecord *> &records);

  std::string stream_;
  TolvanProducer *producer_ = nullptr;
  Callbacks callbacks_;
  std::vector<std::unique_ptr<TolvanTopicFeed>> handles_;
  std::vector<std::unique_ptr<SentRecord>> records_;
  std::vector<std::unique_ptr<std::pair<Callbacks *, SentRecord *>>> contexts_;
  std::mutex recordsLock_;
};

}  // namespace testing_streams
}  // namespace tesk
