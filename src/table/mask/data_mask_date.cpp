// The date mask: a Date or Timestamp keeps only its year.
#include <cstdint>
#include <ctime>

#include "table/mask/data_masks.h"

namespace tesk {

namespace {

// A timestamp is moved by eight hours before its year is read, and the
// year's start is taken as 16:00 local time of the day before January 1:
// on a host whose zone is UTC that is midnight of January 1 at UTC+8.
constexpr int64_t kShiftSeconds = 8 * 3600;
constexpr int kStartHour = 16;
constexpr int64_t kLastYear = 3000;
constexpr int64_t kCycleDays = 4 * 365 + 1;
constexpr int64_t kDaysBefore1970 = 366 + 365;  // 1968 and 1969

}  // namespace

int DataMaskDate(int type, const DataMaskValue *in, DataMaskValue *out) {
  if (type != kMaskTypeDate && type != kMaskTypeTimestamp) return kMaskNotHandled;
  if (in == nullptr || out == nullptr) return kMaskNoInput;
  if (type == kMaskTypeDate) {
    // Years of 366 days for every year divisible by 4. A date that is a
    // January 1 stays in its own year.
    const int64_t days = in->slot.b8;
    if (days <= 0) {
      out->slot.b8 = 0;
      return 0;
    }
    if (days > INT64_MAX - kDaysBefore1970) return kMaskNoInput;
    // Counted in four-year cycles from 1968, each a leap year and three
    // common ones.
    const int64_t fromCycles = days + kDaysBefore1970;
    const int64_t inCycle = fromCycles % kCycleDays;
    const int64_t yearInCycle = inCycle < 366 ? 0 : 366 + (inCycle - 366) / 365 * 365;
    const int64_t start = fromCycles - inCycle + yearInCycle - kDaysBefore1970;
    out->slot.b8 = start;
    return 0;
  }
  // The shifted time is read and written back in the host's local zone.
  const int64_t shifted = in->slot.b8 / 1000 + kShiftSeconds;
  if (shifted < 0) {
    out->slot.b8 = 0;
    return 0;
  }
  const time_t seconds = static_cast<time_t>(shifted);
  struct tm parts;
  if (localtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > kLastYear) {
    return kMaskNoInput;
  }
  parts.tm_sec = 0;
  parts.tm_min = 0;
  parts.tm_hour = kStartHour;
  parts.tm_mday = 0;  // December 31 of the year before
  parts.tm_mon = 0;
  parts.tm_isdst = 0;
  // Whole-minute zones never give -1 for a 16:00 wall time: it is an error.
  const time_t start = mktime(&parts);
  if (start == static_cast<time_t>(-1)) return kMaskNoInput;
  out->slot.b8 = static_cast<int64_t>(start) * 1000;
  return 0;
}

}  // namespace tesk
