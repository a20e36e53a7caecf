// A start-up with bind retries starts the RPC threads again only while they
// answer -100; every other failure (a socket error such as -98, no local
// address, too many listeners) ends the start-up at once.
#include <gtest/gtest.h>

#include "fs/client/library_startup.h"

namespace tesk {
namespace testing_fs {
namespace {

TEST(LibraryStartupRetry, OnlyMinusOneHundredIsTriedAgain) {
  struct Case {
    int result;
    bool retried;
  } cases[] = {{-100, true}, {100, false}, {-98, false}, {-1, false},
               {-7, false},  {0, false},   {40000, false}};
  for (const Case &c : cases) EXPECT_EQ(RpcStartRetried(c.result), c.retried) << c.result;
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
