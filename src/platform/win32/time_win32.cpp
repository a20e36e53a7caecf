// Wall-clock time, sleeping and local time over Win32.
#include <stdlib.h>

#include "platform/win32/posix_win32.h"

namespace {

// The 11644473600 seconds between the two epochs, in microseconds.
constexpr int64_t kMicrosFrom1601To1970 = 11644473600000000LL;

// Static initialisation lets localtime_r lock it without a setup call.
pthread_mutex_t local_time_mutex = PTHREAD_MUTEX_INITIALIZER;
INIT_ONCE time_zone_once = INIT_ONCE_STATIC_INIT;

// Fills the runtime's _timezone and _daylight, which gettimeofday reads.
BOOL CALLBACK SetUpTimeZone(PINIT_ONCE, PVOID, PVOID *) {
  _tzset();
  return TRUE;
}

}  // namespace

namespace tesk {

int64_t SystemTimeMicros() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // File time counts 100-nanosecond ticks from 1601; ten make a microsecond.
  return ticks / 10 - kMicrosFrom1601To1970;
}

int64_t RemainingWaitMillis(const struct timespec *deadline, int64_t now_micros) {
  // Seconds and fractions are subtracted apart, and the fraction may be negative. For a deadline
  // of 10.2 s at 8.9 s: 2 * 1000 + (200000 - 900000) / 1000 = 1300 ms.
  int64_t remaining = (static_cast<int64_t>(deadline->tv_sec) - now_micros / 1000000) * 1000 +
                      (deadline->tv_nsec / 1000 - now_micros % 1000000) / 1000;
  return remaining > 0 ? remaining : 0;
}

}  // namespace tesk

int gettimeofday(struct timeval *tv, struct timezone *tz) {
  if (tv != nullptr) {
    int64_t micros = tesk::SystemTimeMicros();
    tv->tv_sec = static_cast<long>(micros / 1000000);
    tv->tv_usec = static_cast<long>(micros % 1000000);
  }
  if (tz != nullptr) {
    // The zone is read once per process; later changes to it are not picked up here.
    InitOnceExecuteOnce(&time_zone_once, SetUpTimeZone, nullptr, nullptr);
    tz->tz_minuteswest = static_cast<int>(_timezone / 60);
    tz->tz_dsttime = _daylight;
  }
  return 0;
}

unsigned int sleep(unsigned int seconds) {
  // In pieces, so that long sleeps do not wrap the 32-bit milliseconds.
  uint64_t remaining = static_cast<uint64_t>(seconds) * 1000;
  while (remaining > 0) {
    // A piece stays below INFINITE, which would make Sleep never return.
    DWORD piece = static_cast<DWORD>(remaining < INFINITE ? remaining : INFINITE - 1);
    Sleep(piece);
    remaining -= piece;
  }
  return 0;
}

int usleep(unsigned int microseconds) {
  // Below one millisecond this only yields the processor (Sleep(0)).
  Sleep(microseconds / 1000);
  return 0;
}

struct tm *localtime_r(const time_t *time, struct tm *result) {
  pthread_mutex_lock(&local_time_mutex);
  struct tm *converted = localtime(time);
  // Copied while the mutex is held, before another call through here can convert a different time.
  // On failure the caller's result is left unchanged.
  if (converted != nullptr) *result = *converted;
  pthread_mutex_unlock(&local_time_mutex);
  return converted != nullptr ? result : nullptr;
}
