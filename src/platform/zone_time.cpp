/*
 * Wraps the platform's time conversions behind one interface, with a check that lets only UTC
 * through to the zone functions.
 */
#include "platform/zone_time.h"

#include <cerrno>
#include <cstring>

#include "platform/posix.h"

namespace tesk {
namespace {

// Sets errno on refusal, so callers only return their failure value. The match is exact: "utc" and
// null are refused.
bool IsUtc(const char *zone) {
  if (zone != nullptr && std::strcmp(zone, "UTC") == 0) return true;
  errno = EINVAL;
  return false;
}

}  // namespace

struct tm *LocalTimeThreadSafe(const time_t *time, struct tm *result) {
  return localtime_r(time, result);
}

struct tm *LocalTimeInZone(const char *zone, const time_t *time,
                           struct tm *result) {
  if (!IsUtc(zone)) return nullptr;
#ifdef _WIN32
  return gmtime_s(result, time) == 0 ? result : nullptr;
#else
  return gmtime_r(time, result);
#endif
}

// The conversion may normalise the caller's broken_down fields.
time_t MakeTimeInZone(const char *zone, struct tm *broken_down) {
  if (!IsUtc(zone)) return -1;
#ifdef _WIN32
  return _mkgmtime(broken_down);
#else
  return timegm(broken_down);
#endif
}

}  // namespace tesk
