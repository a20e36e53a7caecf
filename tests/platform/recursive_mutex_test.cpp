/*
 * Puts a mutex from the static initialiser and one from InitRecursiveMutex through the same check:
 * the holder may lock twice, and another thread is shut out until both locks are undone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/posix.h"

namespace tesk {
namespace {

// Tries on a new thread because the holder's own trylock would succeed on a recursive mutex.
int TryLockOnOtherThread(pthread_mutex_t *mutex) {
  int rc = -1;
  std::thread([&] {
    rc = pthread_mutex_trylock(mutex);
    if (rc == 0) pthread_mutex_unlock(mutex);
  }).join();
  return rc;
}

void ExpectReentrant(pthread_mutex_t *mutex) {
  ASSERT_EQ(pthread_mutex_lock(mutex), 0);
  ASSERT_EQ(pthread_mutex_lock(mutex), 0);  // again by its holder
  EXPECT_NE(TryLockOnOtherThread(mutex), 0);
  pthread_mutex_unlock(mutex);
  EXPECT_NE(TryLockOnOtherThread(mutex), 0);  // each lock needs its unlock
  pthread_mutex_unlock(mutex);
  EXPECT_EQ(TryLockOnOtherThread(mutex), 0);
}

pthread_mutex_t static_mutex = TESK_RECURSIVE_MUTEX_INITIALIZER;

TEST(RecursiveMutex, StaticInitialiser) { ExpectReentrant(&static_mutex); }

TEST(RecursiveMutex, InitRecursiveMutex) {
  pthread_mutex_t mutex;
  ASSERT_EQ(InitRecursiveMutex(&mutex), 0);
  ExpectReentrant(&mutex);
  EXPECT_EQ(pthread_mutex_destroy(&mutex), 0);
}

}  // namespace
}  // namespace tesk
