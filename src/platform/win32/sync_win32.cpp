// Mutexes, condition variables, spin locks and run-once over Win32.
#include <assert.h>

#include "platform/win32/posix_win32.h"

namespace {

constexpr DWORD kMutexSpinCount = 3;
// The longest single wait; INFINITE (0xFFFFFFFF) would mean no limit.
constexpr int64_t kLongestWaitMillis = 0xFFFFFFFE;

// Runs under the mutex's INIT_ONCE, so threads racing to the first lock set up one section between
// them. Returning FALSE leaves the INIT_ONCE open, and a later call tries again.
BOOL CALLBACK SetUpStaticMutex(PINIT_ONCE, PVOID parameter, PVOID *) {
  auto *mutex = static_cast<pthread_mutex_t *>(parameter);
  if (!InitializeCriticalSectionAndSpinCount(&mutex->section, kMutexSpinCount)) {
    return FALSE;
  }
  // Set only after the section exists, because EnsureSetUp skips the INIT_ONCE once it reads this
  // state.
  mutex->state = TESK_MUTEX_READY;
  return TRUE;
}

// Sets up a statically initialised mutex exactly once; false on failure.
bool EnsureSetUp(pthread_mutex_t *mutex) {
  if (mutex->state == TESK_MUTEX_READY) return true;
  return InitOnceExecuteOnce(&mutex->once, SetUpStaticMutex, mutex, nullptr);
}

// The parameter is the routine itself, cast to a pointer by pthread_once. TRUE marks it as done,
// so it does not run again.
BOOL CALLBACK RunOnceRoutine(PINIT_ONCE, PVOID parameter, PVOID *) {
  reinterpret_cast<void (*)(void)>(parameter)();
  return TRUE;
}

}  // namespace

// Sets the section up at once, so the first lock of such a mutex takes the short path in
// EnsureSetUp. Attributes are not supported and must be null.
int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr) {
  assert(attr == NULL);
  (void)attr;
  if (mutex == nullptr) return EINVAL;
  InitOnceInitialize(&mutex->once);
  if (!InitializeCriticalSectionAndSpinCount(&mutex->section, kMutexSpinCount)) {
    return ENOMEM;
  }
  mutex->state = TESK_MUTEX_READY;
  return 0;
}

// The first lock of a statically initialised mutex also creates its critical section; 1 means that
// this failed.
int pthread_mutex_lock(pthread_mutex_t *mutex) {
  if (!EnsureSetUp(mutex)) return 1;
  EnterCriticalSection(&mutex->section);
  return 0;
}

// Gives 1 both when another thread holds the mutex and when setup fails. The holder itself
// succeeds and then owes one more unlock.
int pthread_mutex_trylock(pthread_mutex_t *mutex) {
  if (!EnsureSetUp(mutex)) return 1;
  return TryEnterCriticalSection(&mutex->section) ? 0 : 1;
}

// Needs no setup check: the caller must hold the mutex, so a lock has already set it up.
int pthread_mutex_unlock(pthread_mutex_t *mutex) {
  LeaveCriticalSection(&mutex->section);
  return 0;
}

int pthread_mutex_destroy(pthread_mutex_t *mutex) {
  if (mutex == nullptr) return EINVAL;
  // A static mutex that was never locked has no critical section to delete.
  if (mutex->state != TESK_MUTEX_STATIC) DeleteCriticalSection(&mutex->section);
  return 0;
}

int pthread_cond_init(pthread_cond_t *cond, const pthread_condattr_t *attr) {
  assert(attr == NULL);
  (void)attr;
  if (cond == nullptr) return EINVAL;
  InitializeConditionVariable(cond);
  return 0;
}

int pthread_cond_destroy(pthread_cond_t *cond) {
  return cond == nullptr ? EINVAL : 0;
}

int pthread_cond_signal(pthread_cond_t *cond) {
  WakeConditionVariable(cond);
  return 0;
}

int pthread_cond_broadcast(pthread_cond_t *cond) {
  WakeAllConditionVariable(cond);
  return 0;
}

// The sleep releases one level of the critical section, so the caller must hold the mutex exactly
// once. Wake-ups may be spurious; callers have to test their condition again.
int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
  if (!EnsureSetUp(mutex)) return EINVAL;
  return SleepConditionVariableCS(cond, &mutex->section, INFINITE) ? 0 : EINVAL;
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                           const struct timespec *deadline) {
  if (!EnsureSetUp(mutex) || deadline == nullptr) return EINVAL;
  for (;;) {
    // Worked out afresh for each piece, since the deadline is absolute. With 60 days left,
    // 5184000000 ms, the first wait takes 4294967294 ms and the next about 889032706 ms. A
    // deadline already passed gives a wait of 0.
    int64_t remaining = tesk::RemainingWaitMillis(deadline, tesk::SystemTimeMicros());
    bool longest = remaining > kLongestWaitMillis;
    DWORD wait = static_cast<DWORD>(longest ? kLongestWaitMillis : remaining);
    if (SleepConditionVariableCS(cond, &mutex->section, wait)) return 0;
    DWORD error = GetLastError();
    if (error != ERROR_TIMEOUT && error != WAIT_TIMEOUT) return EINVAL;
    // A deadline beyond the longest single wait is waited for in pieces.
    if (!longest) return ETIMEDOUT;
  }
}

// The lock is a critical section, so the holder may take it again, and each lock needs its own
// unlock. Sharing between processes is not supported.
int pthread_spin_init(pthread_spinlock_t *lock, int pshared) {
  assert(pshared == PTHREAD_PROCESS_PRIVATE);
  (void)pshared;
  if (lock == nullptr) return EINVAL;
  return InitializeCriticalSectionAndSpinCount(lock, 0xFFFFFFFF) ? 0 : ENOMEM;
}

int pthread_spin_lock(pthread_spinlock_t *lock) {
  if (lock == nullptr) return EINVAL;
  EnterCriticalSection(lock);
  return 0;
}

int pthread_spin_unlock(pthread_spinlock_t *lock) {
  if (lock == nullptr) return EINVAL;
  LeaveCriticalSection(lock);
  return 0;
}

int pthread_spin_destroy(pthread_spinlock_t *lock) {
  if (lock == nullptr) return EINVAL;
  DeleteCriticalSection(lock);
  return 0;
}

// Callers arriving while the routine runs wait until it has finished.
int pthread_once(pthread_once_t *once, void (*routine)(void)) {
  InitOnceExecuteOnce(once, RunOnceRoutine, reinterpret_cast<PVOID>(routine),
                      nullptr);
  return 0;
}
