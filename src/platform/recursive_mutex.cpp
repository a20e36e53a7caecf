/*
 * Creates a mutex its holder can lock again, through a recursive attribute where the platform
 * needs one.
 */
#include "platform/posix.h"

namespace tesk {

int InitRecursiveMutex(pthread_mutex_t *mutex) {
#ifdef _WIN32
  return pthread_mutex_init(mutex, nullptr);
#else
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
  // The initialised mutex no longer depends on the attribute.
  pthread_mutexattr_destroy(&attr);
  return rc;
#endif
}

}  // namespace tesk
