// Threads and thread-specific data keys over Win32.
#include <stdlib.h>

#include "platform/win32/posix_win32.h"

namespace {

// Carries a routine and its argument through the single parameter of a Win32 thread. It lives on
// the heap because pthread_create may return before the new thread has read it.
struct StartBlock {
  void *(*routine)(void *);
  void *arg;
};

DWORD WINAPI StartThread(LPVOID parameter) {
  auto *start = static_cast<StartBlock *>(parameter);
  void *(*routine)(void *) = start->routine;
  void *arg = start->arg;
  // Freed before the routine runs, so the block is released even if the routine never returns.
  free(start);
  routine(arg);  // the routine's result is not delivered
  return 0;
}

}  // namespace

int pthread_key_create(pthread_key_t *key, void (*)(void *)) {
  // The destructor is not called at thread exit: the library's entry point
  // destroys the thread-local stores when a thread detaches.
  DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return ENOMEM;
  *key = index;
  return 0;
}

void *pthread_getspecific(pthread_key_t key) {
  // Keys out of range read as null, the same as a key with no value set in this thread.
  if (key >= TESK_TLS_KEY_LIMIT) return nullptr;
  return TlsGetValue(key);
}

int pthread_setspecific(pthread_key_t key, const void *value) {
  if (key >= TESK_TLS_KEY_LIMIT) return EINVAL;
  return TlsSetValue(key, const_cast<void *>(value)) ? 0 : 1;
}

int pthread_attr_init(pthread_attr_t *attr) {
  if (attr == nullptr) return EINVAL;
  *attr = PTHREAD_CREATE_JOINABLE;
  return 0;
}

// The state is stored unchecked; pthread_create treats only the detached value specially.
int pthread_attr_setdetachstate(pthread_attr_t *attr, int state) {
  if (attr == nullptr) return EINVAL;
  *attr = state;
  return 0;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                   void *(*routine)(void *), void *arg) {
  auto *start = static_cast<StartBlock *>(malloc(sizeof(StartBlock)));
  if (start == nullptr) return 1;
  start->routine = routine;
  start->arg = arg;
  HANDLE handle = CreateThread(nullptr, 0, StartThread, start, 0, nullptr);
  if (handle == nullptr) {
    // No thread started, so ownership of the block stays here.
    free(start);
    *thread = 0;
    return 1;
  }
  *thread = reinterpret_cast<pthread_t>(handle);
  // Closing the handle does not stop the thread. The value in *thread is then no longer valid for
  // pthread_join.
  if (attr != nullptr && *attr == PTHREAD_CREATE_DETACHED) CloseHandle(handle);
  return 0;
}

// Closes the handle, so a thread can be joined only once. The result is always null, and a
// completed wait gives 0.
int pthread_join(pthread_t thread, void **result) {
  if (thread == 0) return EINVAL;
  if (result != nullptr) *result = nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  DWORD wait = WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return static_cast<int>(wait);
}

pthread_t pthread_self(void) { return GetCurrentThreadId(); }

int pthread_equal(pthread_t a, pthread_t b) { return a == b; }

int sched_yield(void) {
  SwitchToThread();
  return 0;
}
