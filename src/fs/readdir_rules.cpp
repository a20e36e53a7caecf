#include "fs/readdir_rules.h"

namespace tesk {

uint32_t ReaddirCount(uint32_t callerCount) {
  return callerCount != 0 ? callerCount : kReaddirDefaultCount;
}

uint32_t NextReaddirLimit(uint32_t previous) {
  const uint64_t next = uint64_t{previous} * 4;
  return next > kReaddirMaxLimit ? kReaddirMaxLimit : uint32_t(next);
}

}  // namespace tesk
