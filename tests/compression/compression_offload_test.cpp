// Offload jobs: run at once without offload threads, and through a
// dispatcher stand-in that queues work items per CPU slot.
#include "platform/compression/compression_offload.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>

#include "compression/test_data.h"
#include "offload_test_message.pb.h"
#include "platform/clock.h"
#include "platform/client_thread_pools.h"
#include "platform/compression/compression.h"
#include "platform/compression/xor_checksum.h"
#include "rpc/runtime/dispatch.h"
#include "security/security.h"
#include "support/own_process.h"

namespace tesk {
namespace {

struct Outcome {
  int calls = 0;
  // Starts at -1, which is neither the success value 0 nor one of the positive error numbers
  // expected below, so a callback that never ran cannot pass for a success.
  int32_t result = -1;
};

// Adds to the count but overwrites the result. An Outcome used for two jobs ends with two calls
// and the second result, so after reuse the tests look at the result only.
void Record(void *userData, int32_t result) {
  auto *outcome = static_cast<Outcome *>(userData);
  ++outcome->calls;
  outcome->result = result;
}

// Queues instead of threads: the test runs each slot's items by hand.
class QueueingDispatch : public OffloadDispatch {
 public:
  // Resets the whole item before setting three fields, so an item used for an earlier job carries
  // nothing over into the next one.
  static void Fill(OffloadWorkItem *item, OffloadCallback callback, void *userData,
                   int32_t argument) {
    *item = OffloadWorkItem{};
    item->callback = callback;
    item->data = userData;
    item->arg = argument;
  }
  // The offload code learns its slot from here. Changing `current` is therefore enough to make a
  // submission look as if it came from another slot.
  uint16_t CallerCpu() override { return current; }
  // Only notes the request and always reports success, so the number of threads started depends on
  // the offload code's own limit.
  bool StartDispatcherThread(int instance, int cpu) override {
    started.push_back({instance, cpu});
    return true;
  }
  // Queues a copy of the item, so later use of the caller's item does not alter what is queued.
  // `targets` keeps the slots in dispatch order and is never emptied by Drain.
  void DispatchToCpu(int cpu, OffloadCallback callback, void *userData,
                     int32_t argument, uint64_t, OffloadWorkItem *item) override {
    Fill(item, callback, userData, argument);
    queues[cpu].push_back(*item);
    targets.push_back(cpu);
  }
  // There is no slot parameter: a timer belongs to the slot that asks for it, hence the `current`
  // key. The delay is stored for the tests to read and is not waited for.
  void DispatchAddTimer(uint64_t delayMs, OffloadCallback callback,
                        void *userData, int32_t argument, uint64_t,
                        OffloadWorkItem *item) override {
    Fill(item, callback, userData, argument);
    timers[current].push_back({delayMs, *item});
  }
  // Runs everything queued to `cpu`, as that slot's thread would.
  void Drain(int cpu) {
    const uint16_t saved = current;
    // Work run below must see itself on this slot, otherwise a timer it places would be filed
    // under the submitter's slot.
    current = static_cast<uint16_t>(cpu);
    while (!queues[cpu].empty()) {
      OffloadWorkItem item = queues[cpu].front();
      // The item leaves the queue before its callback runs. If the callback queues more work to
      // the same slot, the loop condition sees it and runs it in the same Drain.
      queues[cpu].pop_front();
      item.callback(item.data, item.arg);
    }
    current = saved;
  }
  void FireTimers(int cpu) {
    const uint16_t saved = current;
    current = static_cast<uint16_t>(cpu);
    // Takes the list out before running it. A callback that adds a timer on this slot then fills a
    // fresh list, which waits for the next FireTimers and does not disturb the loop. Timers fire
    // whatever their delay.
    auto due = std::move(timers[cpu]);
    timers[cpu].clear();
    for (auto &[delay, item] : due) item.callback(item.data, item.arg);
    current = saved;
  }

  // Slot 3 lies outside the offload slots 15 to 19, so a dispatch back to the submitter can be
  // told from a dispatch to an offload thread.
  uint16_t current = 3;
  std::vector<std::pair<int, int>> started;
  std::vector<int> targets;
  std::map<int, std::deque<OffloadWorkItem>> queues;
  std::map<int, std::vector<std::pair<uint64_t, OffloadWorkItem>>> timers;
};

class OffloadTest : public ::testing::Test {
 protected:
  void Install() { SetOffloadDispatch(&dispatch_); }
  // Runs before the fixture's members are destroyed, so the global dispatcher pointer never
  // outlives `dispatch_`. It also runs for tests that did not install anything.
  void TearDown() override { SetOffloadDispatch(nullptr); }
  QueueingDispatch dispatch_;
};

TEST_F(OffloadTest, WithoutOffloadThreadsEveryJobRunsBeforeTheCallReturns) {
  CompressionOffload offload;
  EXPECT_EQ(0, StartCompressionOffloadThreads(&offload, 0, "cmp", 0, 0));
  const auto input = testing::TextBytes(8192);
  std::vector<uint8_t> packed(8192), back(8192);
  struct iovec piece = {packed.data(), packed.size()};
  uint16_t length = 0;
  uint32_t checksum = 0;
  // One job object serves all the calls in this test. That works because each job is over before
  // the next call begins; jobs that are pending together need one object each.
  CompressionJob job;
  Outcome compressed, decompressed, verified, ran;
  OffloadCompress(&offload, 2, input.data(), 8192, &piece, 1, &length,
                  &checksum, Record, &compressed, &job);
  EXPECT_EQ(1, compressed.calls);
  ASSERT_EQ(0, compressed.result);
  // Uses the length the compressor reported, not the 8192 bytes of capacity, so the decoder sees
  // the stream and nothing behind it.
  struct iovec in = {packed.data(), length};
  OffloadDecompress(&offload, 2, &in, 1, back.data(), 8192, Record,
                    &decompressed, &job);
  EXPECT_EQ(1, decompressed.calls);
  // Success is 0 here, whereas DecompressIov returns the number of bytes, 8192 for this chunk.
  EXPECT_EQ(0, decompressed.result);
  EXPECT_EQ(input, back);
  // A checksum off by one bit stops the job before decompressing.
  back.assign(8192, 0);
  OffloadDecompressVerified(&offload, 2, &in, 1, back.data(), 8192,
                            checksum ^ 1, Record, &verified, &job);
  EXPECT_EQ(52, verified.result);
  EXPECT_EQ(std::vector<uint8_t>(8192, 0), back);
  OffloadDecompressVerified(&offload, 2, &in, 1, back.data(), 8192, checksum,
                            Record, &verified, &job);
  EXPECT_EQ(0, verified.result);
  EXPECT_EQ(input, back);
  // Decompression errors arrive as positive error numbers.
  OffloadDecompress(&offload, 7, &in, 1, back.data(), 8192, Record,
                    &decompressed, &job);
  // Type 7 is unknown. DecompressIov answers -22 for it, and the job hands the callback 22.
  EXPECT_EQ(22, decompressed.result);
  int runs = 0;
  OffloadRun(&offload, &runs,
             [](void *argument, CompressionWorkArea *area) {
               // A work area is passed even when the job runs on the caller's own thread.
               ASSERT_NE(nullptr, area);
               ++*static_cast<int *>(argument);
             },
             Record, &ran, &job);
  EXPECT_EQ(1, runs);
  EXPECT_EQ(1, ran.calls);
}

// Cipher jobs without offload threads: buffer and piece forms, the result
// and the output length those of the security object.
TEST_F(OffloadTest, CipherJobsEncryptAndDecryptWithTheGivenKey) {
  CompressionOffload offload;
  fs::Security *security = fs::Security::GetSecurityInstance();
  fs::Key key;
  security->GenerateRandomKey(&key);
  const auto plain = testing::TextBytes(1000, 3);
  // The sealed form is 32 bytes longer than the plain text: 1000 + 32 = 1032.
  std::vector<uint8_t> sealed(1032), opened(1000);
  int sealedLength = 0, openedLength = 0;
  CompressionJob job;
  Outcome encrypted, decrypted, tooSmall;
  OffloadCipher(&offload, true, security, &key, plain.data(), 1000, sealed.data(), 1032,
                &sealedLength, Record, &encrypted, &job);
  ASSERT_EQ(1, encrypted.calls);
  ASSERT_EQ(0, encrypted.result);
  EXPECT_EQ(1032, sealedLength);
  // The piece form reads what the buffer form wrote.
  struct iovec in[2] = {{sealed.data(), 500}, {sealed.data() + 500, 532}};
  // The input is cut at 500 and the output at 300, so the piece boundaries do not line up and the
  // cipher has to carry on across both.
  struct iovec out[2] = {{opened.data(), 300}, {opened.data() + 300, 700}};
  OffloadCipher(&offload, false, security, &key, in, 2, out, 2, &openedLength, Record,
                &decrypted, &job);
  ASSERT_EQ(0, decrypted.result);
  EXPECT_EQ(1000, openedLength);
  EXPECT_EQ(plain, opened);
  // Another key fails the authentication: the security object's error.
  fs::Key other;
  security->GenerateRandomKey(&other);
  OffloadCipher(&offload, false, security, &other, sealed.data(), 1032, opened.data(), 1000,
                &openedLength, Record, &tooSmall, &job);
  EXPECT_EQ(1, tooSmall.calls);
  // Only a nonzero result is asked for, since the number is the security object's choice.
  EXPECT_NE(0, tooSmall.result);
}

TEST_F(OffloadTest, DelayedJobWithoutThreadsRunsAfterTheDelayOnTheClock) {
  ManualClock clock(0, /*skip_sleeps=*/true);
  ScopedClockOverride useClock(clock);
  CompressionOffload offload;
  CompressionJob job;
  Outcome ran;
  // Stays -1 if the job never runs, which fails the time check below.
  int64_t ranAt = -1;
  OffloadRunDelayed(&offload, 250, &ranAt,
                    [](void *argument, CompressionWorkArea *) {
                      *static_cast<int64_t *>(argument) =
                          CurrentClock().MonotonicNanos();
                    },
                    Record, &ran, &job);
  EXPECT_EQ(1, ran.calls);
  // The overriding clock starts at 0 and counts nanoseconds, so a delay of 250 ms must show as at
  // least 250,000,000.
  EXPECT_GE(ranAt, 250 * 1000000);
}

TEST_F(OffloadTest, SerialisationReportsTheSizeOrNoRoom) {
  CompressionOffload offload;
  test::OffloadTestMessage message;
  message.set_text("compressed block list");
  message.set_number(1234567);
  std::vector<uint8_t> buffer(64);
  uint32_t size = 0;
  CompressionJob job;
  Outcome outcome;
  OffloadSerialize(&offload, &message, buffer.data(), 64, &size, Record,
                   &outcome, &job);
  ASSERT_EQ(0, outcome.result);
  EXPECT_EQ(message.ByteSizeLong(), size);
  test::OffloadTestMessage parsed;
  ASSERT_TRUE(parsed.ParseFromArray(buffer.data(), static_cast<int>(size)));
  EXPECT_EQ(message.text(), parsed.text());
  EXPECT_EQ(message.number(), parsed.number());
  // One byte less than the message needs, the smallest possible shortage. The capacity is worked
  // out before the call, so `size` can also be passed as the output.
  OffloadSerialize(&offload, &message, buffer.data(), static_cast<int>(size) - 1,
                   &size, Record, &outcome, &job);
  EXPECT_EQ(12, outcome.result);
}

TEST_F(OffloadTest, AtMostFiveThreadsStartOnSlotsFifteenToNineteen) {
  Install();
  CompressionOffload offload;
  // Eight threads are asked for and five start. The 2 comes back as the instance in each recorded
  // pair.
  EXPECT_EQ(5, StartCompressionOffloadThreads(&offload, 8, "a-name-longer-than-16", 2, 1));
  // Sixteen characters are kept, and the string comparison also needs a terminator behind them.
  EXPECT_STREQ("a-name-longer-th", offload.name);
  std::vector<std::pair<int, int>> expected = {{2, 15}, {2, 16}, {2, 17}, {2, 18}, {2, 19}};
  EXPECT_EQ(expected, dispatch_.started);
}

TEST_F(OffloadTest, OffloadedJobsGoRoundRobinAndReturnToTheCallerSlot) {
  Install();
  CompressionOffload offload;
  ASSERT_EQ(3, StartCompressionOffloadThreads(&offload, 3, "cmp", 0, 0));
  // Four jobs are pending at once, so each has its own job object. The vectors get their full size
  // here because the jobs keep pointers to their elements.
  std::vector<CompressionJob> jobs(4);
  std::vector<Outcome> outcomes(4);
  std::vector<int> runs(4, 0);
  for (int i = 0; i < 4; ++i)
    OffloadRun(&offload, &runs[i],
               [](void *argument, CompressionWorkArea *) { ++*static_cast<int *>(argument); },
               Record, &outcomes[i], &jobs[i]);
  // The counter is raised before use and the slot is 15 plus the counter modulo 3: counters 1, 2,
  // 3, 4 give 16, 17, 15, 16. No Drain has run yet, so the list holds submissions only.
  EXPECT_EQ((std::vector<int>{16, 17, 15, 16}), dispatch_.targets);
  EXPECT_EQ(4u, PendingOffloadJobs());
  EXPECT_EQ(0, outcomes[0].calls);  // nothing ran on the caller's thread
  for (int cpu : {15, 16, 17}) dispatch_.Drain(cpu);
  // A job stops counting as pending once its work has run, even though its callback is still
  // queued on slot 3.
  EXPECT_EQ(0u, PendingOffloadJobs());
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), runs);
  EXPECT_EQ(0, outcomes[0].calls);  // callbacks wait on the caller's slot
  dispatch_.Drain(3);
  for (const auto &outcome : outcomes) EXPECT_EQ(1, outcome.calls);
}

TEST_F(OffloadTest, SmallJobsRunAtOnceEvenWithOffloadThreads) {
  Install();
  CompressionOffload offload;
  StartCompressionOffloadThreads(&offload, 2, "cmp", 0, 0);
  const auto input = testing::TextBytes(8192);
  std::vector<uint8_t> packed(8192);
  struct iovec piece = {packed.data(), packed.size()};
  CompressionJob job;
  Outcome outcome;
  OffloadCompress(&offload, 1, input.data(), 8192, &piece, 1, nullptr, nullptr,
                  Record, &outcome, &job);
  EXPECT_EQ(1, outcome.calls);
  // No slot was drained, so the one callback above can only have come from inside the call. The
  // empty list confirms that nothing was queued, neither the work nor its callback.
  EXPECT_TRUE(dispatch_.targets.empty());
}

TEST_F(OffloadTest, OffloadedVerifiedDecompressionChecksTheChecksumThere) {
  Install();
  CompressionOffload offload;
  StartCompressionOffloadThreads(&offload, 1, "cmp", 0, 0);
  const auto input = testing::TextBytes(8192, 5);
  std::vector<uint8_t> packed(8192), back(8192, 0);
  struct iovec piece = {packed.data(), packed.size()};
  uint16_t length = 0;
  uint32_t checksum = 0;
  ASSERT_EQ(0, CompressBuffer(3, input.data(), 8192, &piece, 1, &length, &checksum, nullptr));
  // The compressed chunk split over two pieces: positions continue.
  struct iovec in[2] = {{packed.data(), 100}, {packed.data() + 100, length - 100u}};
  CompressionJob job;
  Outcome outcome;
  OffloadDecompressVerified(&offload, 3, in, 2, back.data(), 8192, checksum,
                            Record, &outcome, &job);
  // With one thread every job lands on slot 15. Draining it runs the check and the decompression
  // and queues the callback, which the Drain of slot 3 then delivers.
  dispatch_.Drain(15);
  dispatch_.Drain(3);
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ(input, back);
  // Flips a single bit of the checksum. The first job is finished, so its job object can be used
  // again.
  OffloadDecompressVerified(&offload, 3, in, 2, back.data(), 8192, checksum ^ 0x100,
                            Record, &outcome, &job);
  dispatch_.Drain(15);
  dispatch_.Drain(3);
  EXPECT_EQ(52, outcome.result);
}

TEST_F(OffloadTest, DelayedJobsWaitOnAnOffloadThreadsTimers) {
  Install();
  CompressionOffload offload;
  StartCompressionOffloadThreads(&offload, 2, "cmp", 0, 0);
  CompressionJob fromCaller, fromOffloadThread;
  Outcome a, b;
  auto nothing = [](void *, CompressionWorkArea *) {};
  // This is the first job, so the counter becomes 1 and the target is 15 + 1 = 16.
  OffloadRunDelayed(&offload, 40, nullptr, nothing, Record, &a, &fromCaller);
  dispatch_.Drain(16);  // the timer placer runs on the target slot
  ASSERT_EQ(1u, dispatch_.timers[16].size());
  EXPECT_EQ(40u, dispatch_.timers[16][0].first);
  // An offload thread puts its own delayed job on its own timers.
  dispatch_.current = 15;
  OffloadRunDelayed(&offload, 70, nullptr, nothing, Record, &b, &fromOffloadThread);
  // No Drain was needed: the submitter is itself on an offload slot, so the timer is placed
  // directly instead of through another slot's queue.
  ASSERT_EQ(1u, dispatch_.timers[15].size());
  dispatch_.current = 3;
  dispatch_.FireTimers(16);
  dispatch_.FireTimers(15);
  // Firing the timers ran the jobs; their callbacks belong to the submitters' slots, 3 for the
  // first job and 15 for the second.
  dispatch_.Drain(3);
  dispatch_.Drain(15);
  EXPECT_EQ(1, a.calls);
  EXPECT_EQ(1, b.calls);
  EXPECT_EQ(0u, PendingOffloadJobs());
}

// Through the library's own dispatcher, in a process of its own (the
// offload threads and the caller's slot thread run until the process ends):
// the job runs on an offload thread's slot and its callback on the slot of
// the thread that submitted it.
struct RealRun {
  CompressionOffload *offload;
  CompressionJob job;
  // Storage for the work item that carries the submission to slot 9. It lives in the run, which
  // stays in place until the callback has signalled.
  WorkItemHeader submit{};
  int ranOn = -1;
  int calledBackOn = -1;
  int32_t result = -1;
  std::promise<void> done;
};

TEST(OffloadThreads, JobsRunOnOffloadSlotsAndCallBackOnTheCallersSlot) {
  tesk::testing::InOwnProcess([] {
    CompressionOffload offload;
    ASSERT_EQ(2, StartCompressionOffloadThreads(&offload, 2, "cmp", 0, 0));
    // Gives slot 9 a running thread, so that the job can be submitted from there and its callback
    // has somewhere to return to.
    ASSERT_EQ(1, StartDispatcherThreads(9, 1));
    RealRun run{&offload, {}, {}, -1, -1, -1, {}};
    // Taken before anything is dispatched, so the promise is not touched from two threads at once.
    auto done = run.done.get_future();
    // The submission itself is sent to slot 9, because the slot that calls OffloadRun is the one
    // that gets the callback.
    DispatchToCpu(9, [](void *data, int32_t) {
      auto *r = static_cast<RealRun *>(data);
      OffloadRun(r->offload, r,
                 [](void *argument, CompressionWorkArea *) {
                   static_cast<RealRun *>(argument)->ranOn = DispatchGetCpu();
                 },
                 [](void *data, int32_t result) {
                   auto *r = static_cast<RealRun *>(data);
                   r->calledBackOn = DispatchGetCpu();
                   r->result = result;
                   // Must come last: setting the promise makes the plain fields written before it
                   // visible to the waiting thread, which reads them without a lock.
                   r->done.set_value();
                 },
                 r, &r->job);
    }, &run, 0, 0, &run.submit);
    // Keeps `run` and `offload`, both locals, alive until the other threads have finished with the
    // job.
    done.get();
    EXPECT_EQ(16, run.ranOn);  // the caller's counter goes to 1 before use
    EXPECT_EQ(9, run.calledBackOn);
    EXPECT_EQ(0, run.result);
  });
}

}  // namespace
}  // namespace tesk
