// Back-off waits of the client's retry loops, besides those the container
// location cache shares with them (cidcache/grix_backoff.h). Every wait
// goes through the library's clock, so tests run them on a manual clock.
#pragma once

#include <cstdint>

#include "cidcache/grix_backoff.h"

namespace tesk {

// Seconds 15, 5, then 3 a try when `hard`, else 1 (numTries >= 1). Sleeps.
int DecreasingBackoff(int numTries, bool hard);
// GrixExponentialBackoffSeconds, slept when not 0.
int GrixExponentialBackoff(int numTries, bool hard);

// Sleeps on the library's clock.
void SleepSeconds(int64_t seconds);

}  // namespace tesk
