// Thread-specific data keys and thread-local stores: blocks are destroyed
// through the DLL entry point when a thread detaches.
#include "platform/thread_local_store.h"
#include "runner.h"

namespace {

// The counters run on for the whole process and are not reset between cases. A case must either
// know the count so far or compare with a value it read beforehand.
LONG destroyed_a = 0;
LONG destroyed_b = 0;
LONG key_destructor_calls = 0;
void DestroyA(void *) { InterlockedIncrement(&destroyed_a); }
void DestroyB(void *) { InterlockedIncrement(&destroyed_b); }
void KeyDestructor(void *) { InterlockedIncrement(&key_destructor_calls); }

tesk::ThreadLocalStore store_a(DestroyA);
tesk::ThreadLocalStore store_b(DestroyB);

struct Probe {
  bool other_thread_saw_null;
  void *payload;
};

// Ends without freeing its two blocks, so whatever destroys them must do so because the thread
// ends. The null reading has to come before the block is created, since GetLocal returns the block
// afterwards.
void *CreateBlocksAndEnd(void *p) {
  auto *probe = static_cast<Probe *>(p);
  probe->other_thread_saw_null = store_a.GetLocal() == nullptr;
  probe->payload = tesk::createLocalStore(&store_a, 64);
  tesk::createLocalStore(&store_b, 8);
  return nullptr;
}

}  // namespace

TEST_CASE(KeysHoldOnePointerPerThreadAndRejectHighKeys) {
  pthread_key_t key;
  CHECK_EQ(pthread_key_create(&key, KeyDestructor), 0);
  CHECK(pthread_getspecific(key) == nullptr);
  int value = 7;
  CHECK_EQ(pthread_setspecific(key, &value), 0);
  CHECK(pthread_getspecific(key) == &value);
  // The limit itself is the first key out of range: reading it gives null and setting it gives
  // EINVAL.
  CHECK(pthread_getspecific(TESK_TLS_KEY_LIMIT) == nullptr);
  CHECK_EQ(pthread_setspecific(TESK_TLS_KEY_LIMIT, &value), EINVAL);
}

TEST_CASE(ThreadExitDestroysBlocksOfEveryStoreOnce) {
  void *mine = tesk::createLocalStore(&store_a, 16);
  CHECK(mine != nullptr);
  CHECK(store_a.GetLocal() == mine);

  Probe probe{false, nullptr};
  pthread_t thread;
  CHECK_EQ(pthread_create(&thread, nullptr, CreateBlocksAndEnd, &probe), 0);
  pthread_join(thread, nullptr);

  CHECK(probe.other_thread_saw_null);
  CHECK(probe.payload != nullptr && probe.payload != mine);
  // One thread ended with a block in each store, so each destructor ran once. The block made by
  // this thread in store_a is still alive and not counted.
  CHECK_EQ(destroyed_a, 1);
  CHECK_EQ(destroyed_b, 1);
  CHECK_EQ(store_a.BlockCount(), 1);  // this thread's block only
  CHECK_EQ(store_b.BlockCount(), 0);
  CHECK(store_a.GetLocal() == mine);
  // Destroying this thread's own block by hand runs the same destructor, which takes the count
  // from 1 to 2, and leaves the slot null.
  store_a.DestroyLocal();
  CHECK_EQ(destroyed_a, 2);
  CHECK(store_a.GetLocal() == nullptr);
}

TEST_CASE(PlainKeyDestructorIsNotCalledAtThreadExit) {
  // Only thread-local stores are cleaned up on Windows.
  static pthread_key_t key;
  // The key is static so that the lambda can use it without a capture; a lambda with captures
  // would not convert to the thread routine's pointer type.
  pthread_key_create(&key, KeyDestructor);
  LONG before = key_destructor_calls;
  pthread_t thread;
  pthread_create(&thread, nullptr, [](void *) -> void * {
    static int value;
    pthread_setspecific(key, &value);
    return nullptr;
  }, nullptr);
  pthread_join(thread, nullptr);
  CHECK_EQ(key_destructor_calls, before);
}
