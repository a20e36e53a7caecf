// Mutexes, run-once, condition variables and threads of the Win32 layer.
#include "platform/posix.h"
#include "runner.h"

namespace {

pthread_mutex_t static_mutex = PTHREAD_MUTEX_INITIALIZER;

// Gives back the trylock code in the form of a thread result. A lock that was obtained is released
// at once, so probing leaves the mutex as it was.
void *TryLockFromOtherThread(void *mutex) {
  int rc = pthread_mutex_trylock(static_cast<pthread_mutex_t *>(mutex));
  if (rc == 0) pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
  return reinterpret_cast<void *>(static_cast<intptr_t>(rc));
}

// Tells whether another thread could take the mutex now: 0 means it could. A new thread is needed
// because the mutex is reentrant, so a trylock by its holder would succeed. The probe can live on
// this stack since the join comes before the return.
int TryLockOnNewThread(pthread_mutex_t *mutex) {
  // The routine's result is not delivered: carry it through a variable.
  struct Probe {
    pthread_mutex_t *mutex;
    int rc;
  } probe{mutex, -1};
  pthread_t thread;
  pthread_create(&thread, nullptr, [](void *p) -> void * {
    auto *probe = static_cast<Probe *>(p);
    probe->rc = static_cast<int>(reinterpret_cast<intptr_t>(TryLockFromOtherThread(probe->mutex)));
    return nullptr;
  }, &probe);
  pthread_join(thread, nullptr);
  return probe.rc;
}

}  // namespace

// Walks the lock count through 2, 1 and 0. After the first unlock the count is still 1, so another
// thread is refused; only the second unlock lets it in.
TEST_CASE(StaticMutexIsReentrantAndExcludesOtherThreads) {
  CHECK_EQ(pthread_mutex_lock(&static_mutex), 0);
  CHECK_EQ(pthread_mutex_lock(&static_mutex), 0);  // again by its holder
  CHECK_EQ(static_mutex.state, TESK_MUTEX_READY);
  CHECK(TryLockOnNewThread(&static_mutex) != 0);
  pthread_mutex_unlock(&static_mutex);
  CHECK(TryLockOnNewThread(&static_mutex) != 0);  // each lock needs its unlock
  pthread_mutex_unlock(&static_mutex);
  CHECK_EQ(TryLockOnNewThread(&static_mutex), 0);
}

namespace {

pthread_mutex_t raced_mutex = PTHREAD_MUTEX_INITIALIZER;
// Holds the threads back until all have been created, so that their first locks of raced_mutex
// collide. It is volatile so that the waiting loop reads it again on each turn.
volatile LONG start_flag = 0;
// Number of threads between lock and unlock; it can exceed 1 only if the mutex fails to exclude.
LONG in_section = 0;
LONG overlaps = 0;

// The interlocked increment returns the new value, so anything but 1 means that another thread is
// inside at the same moment. Overlaps are counted here and checked by the main thread after the
// joins.
void *HammerRacedMutex(void *) {
  while (start_flag == 0) SwitchToThread();
  for (int i = 0; i < 2000; ++i) {
    pthread_mutex_lock(&raced_mutex);
    if (InterlockedIncrement(&in_section) != 1) InterlockedIncrement(&overlaps);
    InterlockedDecrement(&in_section);
    pthread_mutex_unlock(&raced_mutex);
  }
  return nullptr;
}

}  // namespace

// Nothing locks raced_mutex before the flag is set, so its set-up from the static initialiser
// happens under contention. Two threads setting it up separately could both enter the section,
// which would show in the overlap count.
TEST_CASE(StaticMutexFirstUsedByManyThreadsIsSetUpOnce) {
  pthread_t threads[8];
  for (pthread_t &t : threads) CHECK_EQ(pthread_create(&t, nullptr, HammerRacedMutex, nullptr), 0);
  InterlockedExchange(&start_flag, 1);
  for (pthread_t t : threads) CHECK_EQ(pthread_join(t, nullptr), 0);
  CHECK_EQ(overlaps, 0);
  CHECK_EQ(raced_mutex.state, TESK_MUTEX_READY);
}

TEST_CASE(NullObjectsAreInvalid) {
  CHECK_EQ(pthread_mutex_destroy(nullptr), EINVAL);
  CHECK_EQ(pthread_cond_init(nullptr, nullptr), EINVAL);
  CHECK_EQ(pthread_cond_destroy(nullptr), EINVAL);
  CHECK_EQ(pthread_spin_init(nullptr, PTHREAD_PROCESS_PRIVATE), EINVAL);
  CHECK_EQ(pthread_attr_init(nullptr), EINVAL);
  // 0 is refused as a thread id, like the null objects above.
  CHECK_EQ(pthread_join(0, nullptr), EINVAL);
  // A statically initialised mutex that was never locked can still be destroyed, and that
  // succeeds.
  pthread_mutex_t never_used = PTHREAD_MUTEX_INITIALIZER;
  CHECK_EQ(pthread_mutex_destroy(&never_used), 0);
}

namespace {

pthread_once_t once_control = PTHREAD_ONCE_INIT;
LONG once_runs = 0;
void CountOnce() { InterlockedIncrement(&once_runs); }
void *CallOnce(void *) {
  pthread_once(&once_control, CountOnce);
  return nullptr;
}

}  // namespace

// Seven calls compete for one control: six from threads and one from here. The count is read only
// after the joins, when no caller can still be running.
TEST_CASE(RunOnceRunsExactlyOnceAcrossThreads) {
  pthread_t threads[6];
  for (pthread_t &t : threads) pthread_create(&t, nullptr, CallOnce, nullptr);
  CHECK_EQ(pthread_once(&once_control, CountOnce), 0);
  for (pthread_t t : threads) pthread_join(t, nullptr);
  CHECK_EQ(once_runs, 1);
}

// These are the numbers of the Windows runtime's errno.h and differ from Linux, where ETIMEDOUT is
// 110. Code that stores or sends a raw errno value depends on them.
TEST_CASE(TimeoutIsWindowsNumber) {
  CHECK_EQ(ETIMEDOUT, 138);
  CHECK_EQ(EPROTO, 134);
  CHECK_EQ(ELOOP, 114);
}

TEST_CASE(RemainingWaitTruncatesAndDoesNotWrap) {
  // The clock reading is in microseconds while the deadline is in seconds and nanoseconds. In the
  // third row, 251000000 ns is 251000 us; less 250000 us that leaves 1000 us, or 1 ms. In the
  // fourth row 900 us are left, which truncates to 0. The 25-day row gives 2160000000 ms, above
  // the signed 32-bit limit of 2147483647.
  const int64_t now = 1700000000LL * 1000000 + 250000;  // x.250000 s
  struct Row {
    int64_t sec, nsec, expected;
  } rows[] = {
      {1700000000, 0, 0},                       // passed
      {1699999000, 0, 0},                       // long passed
      {1700000000, 251000000, 1},               // 1 ms ahead
      {1700000000, 250900000, 0},               // 0.9 ms ahead truncates
      {1700000001, 250000000, 1000},
      {1700000000 + 25 * 86400, 250000000, 25LL * 86400 * 1000},  // > 2^31 ms
      {1700000000LL + 4000000000LL, 250000000, 4000000000LL * 1000},  // past 2106
  };
  for (const Row &r : rows) {
    struct timespec deadline{};
    deadline.tv_sec = r.sec;
    deadline.tv_nsec = r.nsec;
    CHECK_EQ(tesk::RemainingWaitMillis(&deadline, now), r.expected);
  }
}

TEST_CASE(TimedWaitWithPassedDeadlineTimesOutAtOnce) {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&cond, nullptr);
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timespec deadline{};
  // One second in the past, so the wait has nothing left to wait for and must still report a
  // timeout.
  deadline.tv_sec = now.tv_sec - 1;
  pthread_mutex_lock(&mutex);
  DWORD before = GetTickCount();
  CHECK_EQ(pthread_cond_timedwait(&cond, &mutex, &deadline), ETIMEDOUT);
  // The tick counter is unsigned, so the difference stays right even if the counter wraps between
  // the two readings.
  CHECK(GetTickCount() - before < 1000);
  // A short deadline passes and the mutex is held again afterwards.
  gettimeofday(&now, nullptr);
  deadline.tv_sec = now.tv_sec;
  // Adds 50 ms. The sum can pass one second and must then carry: 980000000 + 50000000 = 1030000000
  // becomes one more second and 30000000 ns. At most it reaches 1049999000, which fits the 32-bit
  // long of Windows.
  deadline.tv_nsec = now.tv_usec * 1000L + 50000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  CHECK_EQ(pthread_cond_timedwait(&cond, &mutex, &deadline), ETIMEDOUT);
  // A condition wait takes the mutex again before it returns, on a timeout too, so another thread
  // must find it held.
  CHECK(TryLockOnNewThread(&mutex) != 0);
  pthread_mutex_unlock(&mutex);
  pthread_mutex_destroy(&mutex);
}

namespace {

// The mutex guards ready. The waiter tests ready in a loop, because a condition wait may also
// return without a signal.
struct Handshake {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool ready;
};

// Sets ready before signalling and under the mutex, so a waiter that wakes up finds it set.
void *SignalReady(void *p) {
  auto *h = static_cast<Handshake *>(p);
  pthread_mutex_lock(&h->mutex);
  h->ready = true;
  pthread_cond_signal(&h->cond);
  pthread_mutex_unlock(&h->mutex);
  return nullptr;
}

}  // namespace

TEST_CASE(TimedWaitFarAheadIsWokenNotTimedOut) {
  // 25 days is more milliseconds than a signed 32-bit number holds.
  Handshake h{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(now.tv_sec) + 25 * 86400;
  // Held from before the thread is created, so SignalReady cannot set ready or signal until the
  // wait below gives the mutex up. The signal therefore cannot come too early and be lost.
  pthread_mutex_lock(&h.mutex);
  pthread_t thread;
  CHECK_EQ(pthread_create(&thread, nullptr, SignalReady, &h), 0);
  int rc = 0;
  while (!h.ready && rc == 0) rc = pthread_cond_timedwait(&h.cond, &h.mutex, &deadline);
  // A wait time cut to 32 bits could turn negative or short and end in ETIMEDOUT; 0 shows that the
  // signal ended the wait.
  CHECK_EQ(rc, 0);
  CHECK(h.ready);
  pthread_mutex_unlock(&h.mutex);
  pthread_join(thread, nullptr);
}

TEST_CASE(DetachedThreadRunsAndThreadIdsAreNumeric) {
  Handshake h{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A detached thread cannot be joined, so the handshake is what tells this case that the thread
  // ran.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_mutex_lock(&h.mutex);
  CHECK_EQ(pthread_create(&thread, &attr, SignalReady, &h), 0);
  while (!h.ready) pthread_cond_wait(&h.cond, &h.mutex);
  pthread_mutex_unlock(&h.mutex);
  // Thread ids here are the plain Windows thread ids, so the two can be compared as numbers.
  CHECK_EQ(pthread_self(), GetCurrentThreadId());
  CHECK(pthread_equal(pthread_self(), pthread_self()));
}

TEST_CASE(SpinLockIsPrivateCriticalSection) {
  pthread_spinlock_t lock;
  CHECK_EQ(pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE), 0);
  CHECK_EQ(pthread_spin_lock(&lock), 0);
  CHECK_EQ(pthread_spin_unlock(&lock), 0);
  CHECK_EQ(pthread_spin_destroy(&lock), 0);
}
