// A (time, uniq) pair: (0, 0) is absent and (1, 0) the placeholder stamp
// that insertions and deletions put on the nodes they touch.
#pragma once

#include <cstdint>

namespace tesk {

struct DocTimestamp {
  uint64_t time = 0;
  uint32_t uniq = 0;

  bool IsValid() const { return time != 0 || uniq != 0; }
  uint64_t Time() const { return time; }
  uint32_t Uniq() const { return uniq; }
  bool IsPlaceholder() const { return time == 1 && uniq == 0; }
  bool operator==(const DocTimestamp &o) const {
    return time == o.time && uniq == o.uniq;
  }
  bool operator!=(const DocTimestamp &o) const { return !(*this == o); }
};

constexpr DocTimestamp kPlaceholderStamp{1, 0};

}  // namespace tesk
