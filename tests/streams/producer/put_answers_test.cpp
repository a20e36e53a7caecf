// How a flush reads the answer of its put: each row (batch) by its own
// status, a busy or moved row sent again with the rows after it, a reply
// that does not answer every row refused, whole-put errors given to every
// record, and an expired producer id refusing later records.
#include "streams/producer/producer_fixture.h"
#include "table/stream/stream_server_calls.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace {

using namespace testing_streams;

class PutAnswersTest : public ProducerTest {
 protected:
  // Two batches of one partition in one put: 64 records fill the first,
  // one more opens the second.
  std::vector<SentRecord *> TwoBatches(TolvanTopicFeed *handle, std::vector<SentRecord *> *second) {
    std::vector<SentRecord *> first;
    for (int i = 0; i < 65; ++i) {
      SentRecord *record = NewRecord(handle, "", "value-" + std::to_string(i));
      (i < 64 ? first : *second).push_back(record);
    }
    return first;
  }
  // The time-based flusher stays out of the way: each test flushes when
  // its answers are scripted.
  TolvanProducer *OpenWithoutTimedFlushes(bool idempotent) {
    TolvanConfig config;
    EXPECT_EQ(config.SetConfigParam("streams.buffer.max.time.ms", "3600000"), 0);
    config.setEnableIdempotence(idempotent);
    return Open(&config);
  }
};

TEST_F(PutAnswersTest, EachRowIsAnsweredByItsOwnStatus) {
  struct Case {
    const char *name;
    std::vector<std::vector<int32_t>> statuses;  // one list a put
    int32_t firstError, secondError;
    size_t puts;
    bool written = true;  // what was acknowledged is what the stream holds
  };
  const Case cases[] = {
      // The second row failed: its record is not acknowledged because the
      // first row was written.
      {"second refused", {{0, 22}}, 0, 22, 1},
      {"first refused", {{17, 0}}, 17, 0, 1},
      // Missing and denied rows hear their own statuses, as they are.
      {"second missing", {{0, 2}}, 0, 2, 1},
      {"first denied", {{13, 0}}, 13, 0, 1},
      // A busy row is sent again with the rows after it, alone.
      {"second busy", {{0, 11}}, 0, 0, 2},
      {"both busy", {{11, 11}}, 0, 0, 2},
      // A moved row: the tablet is looked up again and the row sent again.
      {"moved", {{34, 34}}, 0, 0, 2},
      {"expired id", {{127, 0}}, 127, 0, 1},
      // A status the producer does not know is taken as 22.
      {"unknown", {{0, 99}}, 0, 22, 1},
      // A reply that does not answer every row answers none.
      {"short reply", {{0}}, 22, 22, 1, false},
  };
  MakeStream(1, true);
  ASSERT_NE(OpenWithoutTimedFlushes(false), nullptr);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string topic = "t" + std::to_string(n++);
    TolvanTopicFeed *handle = Handle(topic, 0);
    // The topic is made first, so that the scripted answers meet the put.
    int32_t partitions = 0;
    ASSERT_EQ(producer_->GetNumPartitions(TopicName(topic), &partitions, nullptr), 0);
    std::vector<SentRecord *> second;
    const std::vector<SentRecord *> first = TwoBatches(handle, &second);
    for (SentRecord *r : first) ASSERT_EQ(Send(r), 0);
    for (SentRecord *r : second) ASSERT_EQ(Send(r), 0);
    StreamSimCluster().switchboard().Reset();
    StreamSimCluster().tables().ScriptPutStatuses(c.statuses);
    ASSERT_EQ(producer_->Flush(nullptr, false), 0);
    EXPECT_EQ(StreamSimCluster().switchboard().Count(kTableProgram, kPutProcedure), c.puts);
    for (SentRecord *r : first) {
      ASSERT_EQ(r->calls, 1);
      EXPECT_EQ(r->error, c.firstError);
      EXPECT_EQ(r->offset < 0, c.firstError != 0);
    }
    ASSERT_EQ(second[0]->calls, 1);
    EXPECT_EQ(second[0]->error, c.secondError);
    EXPECT_EQ(second[0]->offset < 0, c.secondError != 0);
    if (!c.written) continue;
    // What was acknowledged is what the stream holds, once.
    std::vector<SentRecord *> written;
    for (SentRecord *r : first) {
      if (r->error == 0) written.push_back(r);
    }
    if (second[0]->error == 0) written.push_back(second[0]);
    ExpectDeliveredOnce(topic, written);
  }
}

TEST_F(PutAnswersTest, WholePutErrorsReachEveryRecord) {
  MakeStream(1, true);
  ASSERT_NE(OpenWithoutTimedFlushes(true), nullptr);
  int n = 0;
  // {the put's status, what the records hear}: a stale tablet is looked up
  // again and the put sent again, which the server then takes.
  const std::pair<int32_t, int32_t> cases[] = {{130, 130}, {13, 13}, {116, 0}, {127, 127}};
  for (const auto &[status, heard] : cases) {
    SCOPED_TRACE(status);
    const std::string topic = "w" + std::to_string(n++);
    TolvanTopicFeed *handle = Handle(topic, 0);
    SentRecord *warmUp = NewRecord(handle, "", "first");
    ASSERT_EQ(Send(warmUp), 0);
    ASSERT_EQ(producer_->Flush(nullptr, false), 0);  // the producer id is had
    ASSERT_EQ(warmUp->error, 0);
    SentRecord *record = NewRecord(handle, "", "v");
    ASSERT_EQ(Send(record), 0);
    StreamSimCluster().switchboard().Script(kTableProgram, kPutProcedure,
                                            {testcluster::Outcome::Status(status)});
    ASSERT_EQ(producer_->Flush(nullptr, false), 0);
    ASSERT_EQ(record->calls, 1);
    EXPECT_EQ(record->error, heard);
    EXPECT_EQ(record->offset < 0, heard != 0);
    // An expired producer id refuses the partition's later records.
    EXPECT_EQ(Send(NewRecord(handle, "", "later")), status == 127 ? 127 : 0);
    ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  }
  EXPECT_EQ(producer_->bufferPool().used(), 0u);
}

TEST_F(PutAnswersTest, AProducerIdThatCannotBeHadFailsTheWaitingRecords) {
  MakeStream(1, true);
  ASSERT_NE(OpenWithoutTimedFlushes(true), nullptr);
  int32_t partitions = 0;
  ASSERT_EQ(producer_->GetNumPartitions(TopicName("denied"), &partitions, nullptr), 0);
  ASSERT_EQ(producer_->GetNumPartitions(TopicName("missing"), &partitions, nullptr), 0);
  auto &board = StreamSimCluster().switchboard();
  // Refused access: the records taken complete with it at once.
  board.Script(kTolvanServerProgram, kInitPIDProc, {testcluster::Outcome::Status(13)});
  SentRecord *denied = NewRecord(Handle("denied", 0), "", "v");
  ASSERT_EQ(Send(denied), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  EXPECT_EQ(denied->error, 13);
  // Another error is tried again, a few times, then the records fail:
  // a flush never waits forever.
  board.SetStanding(kTolvanServerProgram, kInitPIDProc,
                    testcluster::Outcome::Status(2));
  SentRecord *missing = NewRecord(Handle("missing", 0), "", "v");
  ASSERT_EQ(Send(missing), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  EXPECT_EQ(missing->error, 2);
  EXPECT_GE(board.Count(kTolvanServerProgram, kInitPIDProc), 5u);
  board.Reset();
  EXPECT_EQ(producer_->bufferPool().used(), 0u);
}

}  // namespace
}  // namespace tesk
