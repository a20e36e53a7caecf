// Creation of the library's own long-lived threads (default attributes).
// Tests may replace the creation, for instance to make it fail.
#pragma once

#include <pthread.h>

namespace tesk {

using ThreadBody = void *(*)(void *);
using ThreadStarter = int (*)(pthread_t *thread, ThreadBody body, void *arg);

// Starts `body(arg)` on a new thread; 0 or an error number.
int StartThread(pthread_t *thread, ThreadBody body, void *arg);

// The operating system's thread creation.
int StartSystemThread(pthread_t *thread, ThreadBody body, void *arg);

// Installs `starter` for the lifetime of this object (tests only).
class ScopedThreadStarterOverride {
 public:
  explicit ScopedThreadStarterOverride(ThreadStarter starter);
  ~ScopedThreadStarterOverride();
  ScopedThreadStarterOverride(const ScopedThreadStarterOverride &) = delete;
  ScopedThreadStarterOverride &operator=(const ScopedThreadStarterOverride &) = delete;

 private:
  ThreadStarter previous_;
};

}  // namespace tesk
