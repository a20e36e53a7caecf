// The bulk-transfer fid queue of a client: batches of one container, the
// end of input, and the counters its progress printers show.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "tier/tasks/tier_tasks.h"

namespace tesk {
namespace {

fs::FidMsg Fid(uint32_t cid, uint32_t cinum) {
  fs::FidMsg fid;
  ToFidMsg(PlainFid{cid, cinum, 1}, &fid);
  return fid;
}

std::vector<std::string> Batch(TierTaskState &queue) {
  fs::FidMsg out[4];
  int count = -1;
  queue.GetNextTierTransferBatch(out, &count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(std::to_string(out[i].cid()) + "." + std::to_string(out[i].cinum()));
  }
  return names;
}

std::string Printed(TierTaskState &queue, bool *goOn) {
  char text[128] = {};
  FILE *out = fmemopen(text, sizeof text, "w");
  *goOn = queue.PrintProgressOnce(out);
  fclose(out);
  return text;
}

TEST(TierTransferQueue, BatchesHoldUpToFourFidsOfTheHeadsContainer) {
  TierTaskState queue;
  const fs::FidMsg fids[] = {Fid(5, 1), Fid(7, 2), Fid(5, 3), Fid(5, 4), Fid(5, 5), Fid(5, 6)};
  queue.AddTierTransferFids(fids, 6, true, false);
  EXPECT_EQ(Batch(queue), (std::vector<std::string>{"5.1", "5.3", "5.4", "5.5"}));
  EXPECT_EQ(Batch(queue), (std::vector<std::string>{"7.2"}));
  EXPECT_EQ(Batch(queue), (std::vector<std::string>{"5.6"}));
  // Empty after the end of input: nothing, at once, as often as asked.
  EXPECT_TRUE(Batch(queue).empty());
  EXPECT_TRUE(Batch(queue).empty());
}

TEST(TierTransferQueue, ATakerOfAnEmptyQueueWaitsForTheNextAdd) {
  TierTaskState queue;
  std::vector<std::string> taken;
  std::thread taker([&] { taken = Batch(queue); });
  const fs::FidMsg fid = Fid(9, 1);
  queue.AddTierTransferFids(&fid, 1, false, false);
  taker.join();
  EXPECT_EQ(taken, (std::vector<std::string>{"9.1"}));
  // Takers waiting when the end of input comes all get nothing.
  std::vector<std::thread> takers;
  std::vector<size_t> sizes(3, 99);
  for (size_t i = 0; i < sizes.size(); ++i) {
    takers.emplace_back([&, i] { sizes[i] = Batch(queue).size(); });
  }
  queue.AddTierTransferFids(nullptr, 0, true, true);
  for (std::thread &t : takers) t.join();
  EXPECT_EQ(sizes, std::vector<size_t>(3, 0));
}

TEST(TierTransferQueue, CountersAndTheProgressLine) {
  TierTaskState queue;
  bool goOn = false;
  EXPECT_EQ(Printed(queue, &goOn), "");  // nothing added yet
  EXPECT_TRUE(goOn);
  std::vector<fs::FidMsg> fids;
  for (uint32_t i = 0; i < 10; ++i) fids.push_back(Fid(100 + i, i));
  queue.AddTierTransferFids(fids.data(), 10, true, false);
  for (int i = 0; i < 5; ++i) Batch(queue);  // one fid each: containers differ
  queue.AddTierTransferCompleted(3);
  int32_t completed = 0, added = 0, queued = 0;
  bool done = true;
  queue.GetTierTransferCounters(&completed, &added, &queued, &done);
  EXPECT_EQ(completed, 3);
  EXPECT_EQ(added, 10);
  EXPECT_EQ(queued, 5);
  EXPECT_FALSE(done);
  // Taken but not completed: 2.
  EXPECT_EQ(Printed(queue, &goOn), "3 completed/2 queued/10 total\n");
  EXPECT_TRUE(goOn);
  // The last add says the transfer is over: the printers stop after their
  // next line, and a second transfer goes on counting.
  queue.AddTierTransferFids(nullptr, 0, true, true);
  EXPECT_EQ(Printed(queue, &goOn), "3 completed/2 queued/10 total\n");
  EXPECT_FALSE(goOn);
  queue.AddTierTransferFids(fids.data(), 2, false, false);
  queue.GetTierTransferCounters(&completed, &added, &queued, &done);
  EXPECT_EQ(added, 12);
  EXPECT_EQ(queued, 7);
}

}  // namespace
}  // namespace tesk
