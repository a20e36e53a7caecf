/*
 * Picks a wait from the try number and mount type, sleeps it on the library's clock and returns
 * the seconds.
 */
#include "fs/client/backoff.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/trace.h"

namespace tesk {

namespace {
constexpr int kDecreasingSeconds[10] = {15, 5, 3, 3, 3, 3, 3, 3, 3, 3};
}  // namespace

void SleepSeconds(int64_t seconds) {
  // Zero or negative seconds return at once.
  if (seconds > 0) CurrentClock().SleepNanos(seconds * 1'000'000'000LL);
}

int DecreasingBackoff(int numTries, bool hard) {
  // Clamped to the table: tries 0 and 1 use slot 0 (15 seconds), try 12 uses slot 9 (3 seconds).
  const int index = std::min(std::max(numTries, 1), 10) - 1;
  const int seconds = hard ? kDecreasingSeconds[index] : 1;
  TESK_TRACE(Client, Debug,
             "GrixBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
             static_cast<long long>(numTries), static_cast<long long>(hard),
             static_cast<long long>(seconds));
  SleepSeconds(seconds);
  return seconds;
}

int GrixExponentialBackoff(int numTries, bool hard) {
  const int seconds = static_cast<int>(GrixExponentialBackoffSeconds(numTries, hard));
  SleepSeconds(seconds);
  return seconds;
}

}  // namespace tesk
