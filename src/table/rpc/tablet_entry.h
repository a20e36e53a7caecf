// One tablet of a table as the client knows it: the key range [start, end)
// (an empty start is the lowest key, an empty end lies beyond the highest),
// the tablet's file id, an optional time range and, when asked for, the
// partition split keys of the tablet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/cache/plain_fid.h"

namespace tesk {

// Byte-wise over the shorter length, then the shorter key first.
int CompareKeys(std::string_view a, std::string_view b);
// Whether `key` lies in [start, end); an empty bound is unbounded.
bool KeyInRange(std::string_view start, std::string_view end, std::string_view key);

struct TabletEntry {
  std::string startKey;
  std::string endKey;
  PlainFid fid;
  bool hasTimeRange = false;
  int64_t minStamp = 0;
  int64_t maxStamp = 0;
  std::vector<std::string> splitKeys;
  int splitCursor = 0;

  void Clear() { *this = TabletEntry(); }
  void CopyFrom(const TabletEntry &other) { *this = other; }
  // Same key range and file id (time range and split keys are not compared).
  bool SameTablet(const TabletEntry &other) const {
    return startKey == other.startKey && endKey == other.endKey && fid == other.fid;
  }
  // Whether the range covers a key at all: the end lies above the start,
  // or either side is open. Other ranges break the order of the cache.
  bool RangeIsOrdered() const {
    return startKey.empty() || endKey.empty() || CompareKeys(endKey, startKey) > 0;
  }
  // Whether `key` lies in [start, end).
  bool Holds(std::string_view key) const { return KeyInRange(startKey, endKey, key); }
  // The upper bound of the partition that holds `key`: split key i for
  // partition i, which starts at the previous split key (the tablet's
  // start for the first); the tablet's start or end key when `key` lies
  // below or beyond every partition. Moves the partition cursor; the
  // answer points into this entry. Keys are normally asked in ascending
  // order, so the cursor moves forward a partition at a time. The entry
  // must have split keys.
  std::string_view FindPartitionEnd(std::string_view key);
};

}  // namespace tesk
