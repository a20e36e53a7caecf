// Back-off waits of the client's retry loops and of the container location
// cache. Every wait and every random draw goes through the library's clock
// and one seeded generator, so tests run them on a manual clock.
#pragma once

#include <cstdint>

namespace tesk {

// Seconds: min(numTries, 90) when `hard`, else 1. Sleeps them.
int GrixBackoff(int numTries, bool hard);
// The same seconds when `regular`, else 1; does not sleep (the caller does).
int GrixFastBackoff(bool regular, int numTries, bool hard);
// Milliseconds in [min, max] (never past max); sleeps them.
int GrixRandomBackoff(uint64_t min, uint64_t max);
// The same value as GrixRandomBackoff, without sleeping.
int RandomInRange(int64_t min, int64_t max);
// Seconds 15, 5, then 3 a try when `hard`, else 1 (numTries >= 1). Sleeps.
int DecreasingBackoff(int numTries, bool hard);
// Seconds: 0 for the first try, then min(2^((numTries-1)/2), 16). No sleep.
int GrixExponentialBackoffSeconds(int numTries, bool hard);
// The same seconds, slept when not 0.
int GrixExponentialBackoff(int numTries, bool hard);

// Sleeps on the library's clock.
void SleepSeconds(int64_t seconds);
void SleepMillis(int64_t millis);

// Seeds the generator of the random back-offs (tests).
void SeedBackoffRandom(uint32_t seed);

}  // namespace tesk
