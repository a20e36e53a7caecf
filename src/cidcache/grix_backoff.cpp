/*
 * Works out and takes the pauses between tries of location-server requests. GrixBackoff and
 * GrixRandomBackoff sleep themselves through SleepMillis, while GrixFastBackoff and
 * GrixExponentialBackoffSeconds only return seconds and leave the sleeping to the caller. The
 * Logged forms first write the caller's function and line, then go on to the plain ones. Sleeps
 * and clock readings alike go through the leased clock calls.
 */
#include "cidcache/grix_backoff.h"

#include <algorithm>
#include <random>

#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {

void SleepMillis(uint64_t ms) { LeasedSleepNanos(static_cast<int64_t>(ms) * 1000000); }

uint32_t NowSeconds() {
  return static_cast<uint32_t>(LeasedRealtimeNanos() / 1000000000);
}

uint64_t NowMillis() { return static_cast<uint64_t>(LeasedRealtimeNanos() / 1000000); }

int64_t GrixBackoff(int64_t numTries, bool hardMount) {
  // The lower bound keeps a negative count from turning into a huge unsigned sleep. On a hard
  // mount 5 tries give 5 s, 200 give 90 s and 0 gives no pause; a soft mount gets 1 s each time.
  const int64_t seconds = hardMount ? std::min<int64_t>(std::max<int64_t>(numTries, 0), 90) : 1;
  TESK_TRACE(Client, Debug,
             "GrixBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
             static_cast<long long>(numTries), static_cast<long long>(hardMount),
             static_cast<long long>(seconds));
  SleepMillis(static_cast<uint64_t>(seconds) * 1000);
  return seconds;
}

int64_t GrixFastBackoff(bool regular, int64_t numTries, bool hardMount) {
  if (!regular) {
    TESK_TRACE(Client, Debug,
               "GrixFastBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
               static_cast<long long>(numTries), static_cast<long long>(hardMount), 1LL);
    return 1;
  }
  TESK_TRACE(Client, Debug, "GrixFastBackoff: doing regular backoff");
  return hardMount ? std::min<int64_t>(std::max<int64_t>(numTries, 0), 90) : 1;
}

int64_t LoggedGrixBackoff(const char *function, int line, int64_t numTries, bool hardMount) {
  TESK_TRACE(Cidcache, Info, "Backoff in function %s at %d numTries %d hardMount %d", function,
             line, static_cast<int>(numTries), static_cast<int>(hardMount));
  return GrixBackoff(numTries, hardMount);
}

int64_t LoggedGrixFastBackoff(const char *function, int line, bool regular, int64_t numTries,
                              bool hardMount, bool sleep) {
  TESK_TRACE(Cidcache, Info, "FastBackoff in function %s at %d numTries %d hardMount %d",
             function, line, static_cast<int>(numTries), static_cast<int>(hardMount));
  const int64_t seconds = GrixFastBackoff(regular, numTries, hardMount);
  if (sleep) SleepMillis(static_cast<uint64_t>(seconds) * 1000);
  return seconds;
}

void LoggedGrixRandomBackoff(const char *function, int line, uint64_t min, uint64_t max) {
  TESK_TRACE(Cidcache, Info, "RandomMilliBackoff in function %s at %d min %llu max %llu",
             function, line, static_cast<unsigned long long>(min),
             static_cast<unsigned long long>(max));
  GrixRandomBackoff(min, max);
}

uint64_t RandomInRange(uint64_t min, uint64_t max) {
  // Also keeps the distribution below within its precondition that min is not above max.
  if (max <= min) return min;
  // One generator per thread, seeded at its first use, needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<uint64_t>(min, max)(generator);
}

void GrixRandomBackoff(uint64_t min, uint64_t max) {
  const uint64_t ms = RandomInRange(min, max);
  TESK_TRACE(Client, Debug, "GrixRandomBackoff: sleeping for %ld milli seconds",
             static_cast<long>(ms));
  SleepMillis(ms);
}

int64_t GrixExponentialBackoffSeconds(int64_t numTries, bool hardMount) {
  // Each length serves two tries: tries 2 to 5 give 1, 2, 2 and 4 seconds, and from try 9 on it
  // stays at 16. The mount kind is only logged.
  const int64_t c = numTries > 0 ? numTries - 1 : 0;
  const int64_t shift = c / 2;
  // Testing the shift first keeps a large try count from shifting by more bits than the type has.
  const int64_t seconds = c == 0 ? 0 : shift >= 4 ? 16 : std::min<int64_t>(int64_t{1} << shift, 16);
  TESK_TRACE(Client, Debug,
             "GrixBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
             static_cast<long long>(c), static_cast<long long>(hardMount),
             static_cast<long long>(seconds));
  return seconds;
}

}  // namespace tesk
