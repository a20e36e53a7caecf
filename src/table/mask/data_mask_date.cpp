// The date mask: a Date or Timestamp keeps only its year.
#include <cstdint>
#include <ctime>

#include "table/mask/data_masks.h"

namespace tesk {

namespace {

constexpr int64_t kShiftSeconds = 8 * 3600;  // results are midnight at UTC+8
constexpr int64_t kLastYear = 3000;
constexpr int64_t kCycleDays = 4 * 365 + 1;
constexpr int64_t kDaysBefore1970 = 366 + 365;  // 1968 and 1969

// Days from 1970-01-01 to January 1 of `year` (proleptic Gregorian).
int64_t DaysToYear(int64_t year) {
  const int64_t y = year - 1;
  auto leaps = [](int64_t v) { return v / 4 - v / 100 + v / 400; };
  return (year - 1970) * 365 + leaps(y) - leaps(1969);
}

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
  // The year in which the time falls at UTC+8, whatever the host's zone.
  const int64_t shifted = in->slot.b8 / 1000 + kShiftSeconds;
  if (shifted < 0) {
    out->slot.b8 = 0;
    return 0;
  }
  const time_t seconds = static_cast<time_t>(shifted);
  struct tm parts;
  if (gmtime_r(&seconds, &parts) == nullptr || parts.tm_year + 1900 > kLastYear) {
    return kMaskNoInput;
  }
  out->slot.b8 = (DaysToYear(parts.tm_year + 1900) * 86400 - kShiftSeconds) * 1000;
  return 0;
}

}  // namespace tesk
