// POSIX threads, time, user identity and interface list over Win32. The
// library is written against these names; on Windows this layer is them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <errno.h>  // the Windows runtime's numbers: ETIMEDOUT is 138
#include <stdint.h>
#include <time.h>   // struct timezone

#ifdef __cplusplus
extern "C" {
#endif

// Mutexes may be locked again by their holder. State 20: statically
// initialised, set up on first use; state 21: set up.
typedef struct {
  volatile LONG state;
  INIT_ONCE once;
  CRITICAL_SECTION section;
} pthread_mutex_t;
#define TESK_MUTEX_STATIC 20
#define TESK_MUTEX_READY 21
#define PTHREAD_MUTEX_INITIALIZER {TESK_MUTEX_STATIC, INIT_ONCE_STATIC_INIT, {}}

typedef CONDITION_VARIABLE pthread_cond_t;
#define PTHREAD_COND_INITIALIZER CONDITION_VARIABLE_INIT
typedef CRITICAL_SECTION pthread_spinlock_t;
typedef INIT_ONCE pthread_once_t;
#define PTHREAD_ONCE_INIT INIT_ONCE_STATIC_INIT
typedef DWORD pthread_key_t;
typedef int pthread_attr_t;  // 0 joinable, 1 detached
typedef int pthread_mutexattr_t;
typedef int pthread_condattr_t;
// pthread_create gives the thread handle (only for pthread_join);
// pthread_self gives the numeric thread id.
typedef uintptr_t pthread_t;

#define PTHREAD_CREATE_JOINABLE 0
#define PTHREAD_CREATE_DETACHED 1
#define PTHREAD_PROCESS_PRIVATE 0
#define PTHREAD_PROCESS_SHARED 1
// Keys at or above this value are invalid (64 + 1024 Win32 TLS indexes).
#define TESK_TLS_KEY_LIMIT 1088

int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr);
int pthread_mutex_lock(pthread_mutex_t *mutex);
int pthread_mutex_trylock(pthread_mutex_t *mutex);
int pthread_mutex_unlock(pthread_mutex_t *mutex);
int pthread_mutex_destroy(pthread_mutex_t *mutex);

int pthread_cond_init(pthread_cond_t *cond, const pthread_condattr_t *attr);
int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);
int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                           const struct timespec *deadline);
int pthread_cond_signal(pthread_cond_t *cond);
int pthread_cond_broadcast(pthread_cond_t *cond);
int pthread_cond_destroy(pthread_cond_t *cond);

int pthread_spin_init(pthread_spinlock_t *lock, int pshared);
int pthread_spin_lock(pthread_spinlock_t *lock);
int pthread_spin_unlock(pthread_spinlock_t *lock);
int pthread_spin_destroy(pthread_spinlock_t *lock);

int pthread_once(pthread_once_t *once, void (*routine)(void));

int pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
void *pthread_getspecific(pthread_key_t key);
int pthread_setspecific(pthread_key_t key, const void *value);

int pthread_attr_init(pthread_attr_t *attr);
int pthread_attr_setdetachstate(pthread_attr_t *attr, int state);
int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                   void *(*routine)(void *), void *arg);
int pthread_join(pthread_t thread, void **result);
pthread_t pthread_self(void);
int pthread_equal(pthread_t a, pthread_t b);
int sched_yield(void);

int gettimeofday(struct timeval *tv, struct timezone *tz);
unsigned int sleep(unsigned int seconds);
int usleep(unsigned int microseconds);
struct tm *localtime_r(const time_t *time, struct tm *result);

typedef uint32_t uid_t;
typedef uint32_t gid_t;
struct passwd {
  char *pw_name;
  uid_t pw_uid;
  gid_t pw_gid;
};
struct group {
  char *gr_name;
  gid_t gr_gid;
  char **gr_mem;  // always null
};
#define _SC_GETPW_R_SIZE_MAX 70
#define _SC_GETGR_R_SIZE_MAX 69

uid_t getuid(void);
uid_t geteuid(void);
gid_t getgid(void);
gid_t getegid(void);
int getgroups(int size, gid_t *list);
int getgrouplist(const char *user, gid_t group, gid_t *groups, int *ngroups);
struct passwd *getpwuid(uid_t uid);
int getpwuid_r(uid_t uid, struct passwd *entry, char *buffer, size_t size,
               struct passwd **result);
int getpwnam_r(const char *name, struct passwd *entry, char *buffer,
               size_t size, struct passwd **result);
int getgrgid_r(gid_t gid, struct group *entry, char *buffer, size_t size,
               struct group **result);
int getgrnam_r(const char *name, struct group *entry, char *buffer,
               size_t size, struct group **result);
int setuid(uid_t uid);
long sysconf(int name);

#ifndef IFF_UP
#define IFF_UP 0x1  // interface is up
#endif
struct ifaddrs {
  struct ifaddrs *ifa_next;
  char *ifa_name;  // always null
  unsigned int ifa_flags;
  struct sockaddr *ifa_addr;  // an IPv4 address stored inside the entry
  struct sockaddr *ifa_netmask;
  struct sockaddr *ifa_broadaddr;
  void *ifa_data;
};
int getifaddrs(struct ifaddrs **list);
void freeifaddrs(struct ifaddrs *list);

#ifdef __cplusplus
}
#endif

namespace tesk {

// Milliseconds from `now_micros` (since 1970) to `deadline`, truncated; 0
// when the deadline has passed. 64-bit, so long waits do not wrap.
int64_t RemainingWaitMillis(const struct timespec *deadline, int64_t now_micros);

// Microseconds since 1970-01-01 UTC, 64-bit.
int64_t SystemTimeMicros();

}  // namespace tesk
