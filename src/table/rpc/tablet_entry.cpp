/*
 * Orders keys and finds the partition of a tablet that holds a key. The range test and the
 * partition search both rest on CompareKeys, so they agree on the order.
 */
#include "table/rpc/tablet_entry.h"

#include <cstring>

#include "platform/check.h"

namespace tesk {

int CompareKeys(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  // An empty view may hold a null pointer, which memcmp must not get.
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool KeyInRange(std::string_view start, std::string_view end, std::string_view key) {
  if (!end.empty() && CompareKeys(key, end) >= 0) return false;
  return start.empty() || CompareKeys(key, start) >= 0;
}

std::string_view TabletEntry::FindPartitionEnd(std::string_view key) {
  TESK_CHECK(!splitKeys.empty());
  const int count = static_cast<int>(splitKeys.size());
  auto lower = [&](int i) -> const std::string & { return i == 0 ? startKey : splitKeys[i - 1]; };
  auto holds = [&](int i) {
    return CompareKeys(key, lower(i)) >= 0 &&
           (splitKeys[i].empty() || CompareKeys(key, splitKeys[i]) < 0);
  };
  // A cursor outside the current list restarts at partition 0. With start "a" and splits "g", "p",
  // key "h" fails partition 0, moves the cursor to 1 and returns "p".
  const int cursor = splitCursor < 0 || splitCursor >= count ? 0 : splitCursor;
  if (holds(cursor)) {
    splitCursor = cursor;
    return splitKeys[cursor];
  }
  if (CompareKeys(key, lower(cursor)) < 0) {
    for (int i = cursor - 1; i >= 0; --i) {
      if (holds(i)) {
        splitCursor = i;
        return splitKeys[i];
      }
    }
    splitCursor = 0;
    return startKey;
  }
  for (int i = cursor + 1; i < count; ++i) {
    if (holds(i)) {
      splitCursor = i;
      return splitKeys[i];
    }
  }
  // Beyond the last partition: "z" in that example returns the tablet's end key.
  splitCursor = count - 1;
  return endKey;
}

}  // namespace tesk
