// The pauses of location-server loops, all taken on the library's clock.
#pragma once

#include <cstdint>

namespace tesk {

// Sleeps min(numTries, 90) seconds on a hard mount, else 1 second; the
// seconds slept.
int64_t GrixBackoff(int64_t numTries, bool hardMount);
// The seconds a fast back-off sleeps: min(numTries, 90) when `regular` and
// `hardMount` are both set, else 1.
int64_t GrixFastBackoff(bool regular, int64_t numTries, bool hardMount);
// The same pauses after their INFO lines "Backoff in function %s at %d
// numTries %d hardMount %d", "FastBackoff in function ..." (the fast one
// sleeps only when `sleep` is set) and "RandomMilliBackoff in function %s
// at %d min %llu max %llu", naming the caller's function and line.
int64_t LoggedGrixBackoff(const char *function, int line, int64_t numTries, bool hardMount);
int64_t LoggedGrixFastBackoff(const char *function, int line, bool regular, int64_t numTries,
                              bool hardMount, bool sleep);
void LoggedGrixRandomBackoff(const char *function, int line, uint64_t min, uint64_t max);
// A random whole number in [min, max].
uint64_t RandomInRange(uint64_t min, uint64_t max);
// Sleeps RandomInRange(min, max) milliseconds.
void GrixRandomBackoff(uint64_t min, uint64_t max);
// 0 below two tries, else min(2^((numTries - 1) / 2), 16).
int64_t GrixExponentialBackoffSeconds(int64_t numTries, bool hardMount);
// Sleeps on the library's clock.
void SleepMillis(uint64_t ms);
// Wall-clock seconds and milliseconds of the library's clock.
uint32_t NowSeconds();
uint64_t NowMillis();

}  // namespace tesk
