// Page sizes of a directory listing.
#pragma once

#include <cstdint>

namespace tesk {

constexpr uint32_t kReaddirDefaultCount = 16384;
constexpr uint32_t kReaddirFirstLimit = 65536;
constexpr uint32_t kReaddirMaxLimit = 1048576;

// Entries asked for per page: the caller's count, or the default for 0.
uint32_t ReaddirCount(uint32_t callerCount);

// The growing limit of the next page of a listing: four times the previous
// one, at most kReaddirMaxLimit.
uint32_t NextReaddirLimit(uint32_t previous);

}  // namespace tesk
