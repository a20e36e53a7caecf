#include "fs/client/backoff.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "platform/clock.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int kLongestBackoffSeconds = 90;
constexpr int kLongestExponentialSeconds = 16;
constexpr int kDecreasingSeconds[10] = {15, 5, 3, 3, 3, 3, 3, 3, 3, 3};
constexpr int kRandMax = 32767;

std::mutex &RandomMutex() {
  static std::mutex mutex;
  return mutex;
}

std::minstd_rand &Generator() {
  static std::minstd_rand generator(1);
  return generator;
}

int DrawRand() {
  std::lock_guard<std::mutex> lock(RandomMutex());
  return static_cast<int>(Generator()() % (kRandMax + 1));
}

void LogBackoff(int numTries, bool hard, int seconds) {
  TESK_TRACE(Client, Debug,
             "GrixBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
             static_cast<long long>(numTries), static_cast<long long>(hard),
             static_cast<long long>(seconds));
}

}  // namespace

void SleepSeconds(int64_t seconds) {
  if (seconds > 0) CurrentClock().SleepNanos(seconds * 1'000'000'000LL);
}

void SleepMillis(int64_t millis) {
  if (millis > 0) CurrentClock().SleepNanos(millis * 1'000'000LL);
}

void SeedBackoffRandom(uint32_t seed) {
  std::lock_guard<std::mutex> lock(RandomMutex());
  Generator().seed(seed);
}

int GrixBackoff(int numTries, bool hard) {
  const int seconds = hard ? std::min(numTries, kLongestBackoffSeconds) : 1;
  LogBackoff(numTries, hard, seconds);
  SleepSeconds(seconds);
  return seconds;
}

int GrixFastBackoff(bool regular, int numTries, bool hard) {
  if (!regular) {
    TESK_TRACE(Client, Debug,
               "GrixFastBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
               static_cast<long long>(numTries), static_cast<long long>(hard), 1LL);
    return 1;
  }
  TESK_TRACE(Client, Debug, "GrixFastBackoff: doing regular backoff");
  return hard ? std::min(numTries, kLongestBackoffSeconds) : 1;
}

int RandomInRange(int64_t min, int64_t max) {
  const double r = DrawRand();
  return static_cast<int>(static_cast<double>(min) +
                          r / (kRandMax + 1) * static_cast<double>(max - min + 1));
}

int GrixRandomBackoff(uint64_t min, uint64_t max) {
  const int millis = RandomInRange(static_cast<int64_t>(min), static_cast<int64_t>(max));
  TESK_TRACE(Client, Debug, "GrixRandomBackoff: sleeping for %ld milli seconds",
             static_cast<long>(millis));
  SleepMillis(millis);
  return millis;
}

int DecreasingBackoff(int numTries, bool hard) {
  const int index = std::min(std::max(numTries, 1), 10) - 1;
  const int seconds = hard ? kDecreasingSeconds[index] : 1;
  LogBackoff(numTries, hard, seconds);
  SleepSeconds(seconds);
  return seconds;
}

int GrixExponentialBackoffSeconds(int numTries, bool hard) {
  const int c = numTries > 0 ? numTries - 1 : 0;
  const int seconds = c == 0 ? 0 : std::min(1 << std::min(c / 2, 5), kLongestExponentialSeconds);
  LogBackoff(c, hard, seconds);
  return seconds;
}

int GrixExponentialBackoff(int numTries, bool hard) {
  const int seconds = GrixExponentialBackoffSeconds(numTries, hard);
  SleepSeconds(seconds);
  return seconds;
}

}  // namespace tesk
