// Readings of the library clock in the units the name caches keep: the
// dirent and uid caches count milliseconds, the path caches seconds.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tesk {

inline int64_t CacheNowMs() { return CurrentClock().RealtimeNanos() / 1'000'000; }
inline int64_t CacheNowSeconds() { return CurrentClock().RealtimeNanos() / 1'000'000'000; }

}  // namespace tesk
