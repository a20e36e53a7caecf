// The walk record: Init readies the record the caller holds for a new walk,
// whatever an earlier walk left in it.
#include <gtest/gtest.h>

#include "fs/ops/dir_walk.h"

namespace tesk {
namespace {

int Count(const DirWalkEntry &, void *data) { return ++*static_cast<int *>(data); }

TEST(DirWalkCallbackTest, InitClearsAnEarlierStopAndGivesTheRecordBack) {
  DirWalkCallback record;
  int calls = 0;
  EXPECT_EQ(record.Init(Count, &calls, true), &record);
  EXPECT_TRUE(record.recursive());
  EXPECT_FALSE(record.stop());
  record.SetStop(true);
  EXPECT_TRUE(record.stop());
  // A new walk starts without the old stop request.
  EXPECT_EQ(record.Init(NoOpCallback, nullptr, false), &record);
  EXPECT_FALSE(record.stop());
  EXPECT_FALSE(record.recursive());
  EXPECT_EQ(NoOpCallback(DirWalkEntry{}, nullptr), 0);
}

}  // namespace
}  // namespace tesk
