// Paging of the RPC administration program's listings: the connections of
// the bindings (pages of 1000 from a kept listing) and the calls in flight.
#pragma once

#include <cstdint>

namespace tesk {

// Most connections in one reply to a bindings query.
constexpr int kBindingsPageSize = 1000;
// Calls listed when a contexts query asks for 0 (or gives no count).
constexpr int kDefaultContextsCount = 1000;

// Entries [begin, end) of a listing, and whether entries follow `end`.
struct ListingWindow {
  int begin = 0;
  int end = 0;
  bool more = false;
};

// The page of a bindings listing of `total` entries that starts at `start`:
// at most kBindingsPageSize entries; `more` when entries follow (the next
// page's start is then `end`). False for a negative start, which the
// handler answers with status 22. A start at or past the end is an empty,
// last page.
bool BindingsPage(int total, int32_t start, ListingWindow *window);

// The calls in flight to list out of `total`: `start` calls skipped (a
// negative start skips none), at most `count` listed (0 or less:
// kDefaultContextsCount).
ListingWindow ContextsPage(int total, int32_t start, int32_t count);

}  // namespace tesk
