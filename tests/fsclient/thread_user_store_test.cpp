// The thread user lives in the library's thread-local store: a thread sees
// only its own record, and the clean-up the library runs when a thread
// detaches (also for threads it did not create) takes the record with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "fs/client/thread_user.h"
#include "platform/thread_local_store.h"

namespace tesk {
namespace {

TEST(ThreadUserStoreTest, TheRecordIsTheThreadsOwnAndEndsWithItsStores) {
  std::thread([] {
    const uint32_t gids[] = {7, 8};
    SetThreadLocalUserInfo(4242, gids, 2, -1, nullptr, 0, 0);
    ASSERT_NE(ThreadUser(), nullptr);
    EXPECT_EQ(ThreadUser()->uid, 4242u);
    std::thread([] { EXPECT_EQ(ThreadUser(), nullptr); }).join();
    EXPECT_EQ(DestroyThreadLocalStores(), 0);
    EXPECT_EQ(ThreadUser(), nullptr);
    SetThreadLocalUserInfo(4343, gids, 1, -1, nullptr, 0, 0);
    ASSERT_NE(ThreadUser(), nullptr);
    EXPECT_EQ(ThreadUser()->uid, 4343u);
    EXPECT_EQ(ThreadUser()->gids.size(), 1u);
  }).join();
}

}  // namespace
}  // namespace tesk
