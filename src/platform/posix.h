// The POSIX interfaces the library is written against. Linux supplies them;
// on Windows the layer in win32/ supplies them over Win32.
#pragma once

#ifdef _WIN32
#include "platform/win32/posix_win32.h"
#else
#include <grp.h>
#include <ifaddrs.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#endif

// Static initialiser of a mutex that its holder may lock again. On Windows
// every mutex of the layer is re-entrant.
#ifdef _WIN32
#define TESK_RECURSIVE_MUTEX_INITIALIZER PTHREAD_MUTEX_INITIALIZER
#else
#define TESK_RECURSIVE_MUTEX_INITIALIZER PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
#endif

namespace tesk {

// Initialises `mutex` so that the thread holding it may lock it again (each
// lock needs its own unlock). Returns 0 or an error number.
int InitRecursiveMutex(pthread_mutex_t *mutex);

}  // namespace tesk
