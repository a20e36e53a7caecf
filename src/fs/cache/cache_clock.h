// Readings of the library clock in the units the name caches keep: the
// dirent and uid caches count milliseconds, the path caches seconds.
#pragma once

#include <cstdint>

#include "platform/clock_lease.h"

namespace tesk {

inline int64_t CacheNowMs() { return LeasedRealtimeNanos() / 1'000'000; }
inline int64_t CacheNowSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

}  // namespace tesk
