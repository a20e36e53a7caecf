// Conversions between seconds since 1970 and broken-down time.
#pragma once

#include <ctime>

namespace tesk {

// localtime_r: thread-safe conversion to local broken-down time.
struct tm *LocalTimeThreadSafe(const time_t *time, struct tm *result);

// Conversion in the named zone. Only "UTC" is known; any other zone name
// gives null (LocalTimeInZone) or -1 (MakeTimeInZone) with errno EINVAL.
struct tm *LocalTimeInZone(const char *zone, const time_t *time,
                           struct tm *result);
time_t MakeTimeInZone(const char *zone, struct tm *broken_down);

}  // namespace tesk
