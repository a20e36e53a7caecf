// The walk record: Init resets a stop left by an earlier walk, and a
// function that asks to stop is not called again.
#include <gtest/gtest.h>

#include "fs/client/dir_walk_callback.h"

namespace tesk {
namespace {

struct Seen {
  int calls = 0;
  int stopAfter = 0;
  DirWalkCallback *record = nullptr;
};

int Count(const DirWalkEntry &entry, void *data) {
  auto *seen = static_cast<Seen *>(data);
  ++seen->calls;
  if (seen->calls == seen->stopAfter) entry.callback->SetStop(true);
  return seen->calls;
}

TEST(DirWalkCallbackTest, StopEndsTheCallsUntilTheNextInit) {
  DirWalkCallback record;
  Seen seen;
  seen.stopAfter = 2;
  EXPECT_EQ(record.Init(Count, &seen, true), &record);
  EXPECT_TRUE(record.recursive);
  DirWalkEntry entry;
  entry.callback = &record;
  EXPECT_EQ(record.Visit(entry), 1);
  EXPECT_EQ(record.Visit(entry), 2);
  EXPECT_TRUE(record.stop);
  EXPECT_EQ(record.Visit(entry), 0);
  EXPECT_EQ(seen.calls, 2);
  // A new walk starts without the old stop request.
  record.Init(NoOpCallback, nullptr, false);
  EXPECT_FALSE(record.stop);
  EXPECT_FALSE(record.recursive);
  EXPECT_EQ(record.Visit(entry), 0);
}

}  // namespace
}  // namespace tesk
