/*
 * Turns a start and a limit into a window clamped to the listing.
 */
#include "wire/admin_paging.h"

#include <algorithm>

namespace tesk {

namespace {

ListingWindow Window(int total, int start, int limit) {
  ListingWindow window;
  window.begin = std::min(std::max(start, 0), std::max(total, 0));
  // Limiting by what remains avoids overflow in `begin + limit`: total 30, start 25 and limit 10
  // give 25 to 30 with no more.
  window.end = window.begin + std::min(limit, std::max(total, 0) - window.begin);
  window.more = window.end < total;
  return window;
}

}  // namespace

bool BindingsPage(int total, int32_t start, ListingWindow *window) {
  if (start < 0) return false;
  *window = Window(total, start, kBindingsPageSize);
  return true;
}

// A negative start is clamped to 0 here, whereas `BindingsPage` refuses it.
ListingWindow ContextsPage(int total, int32_t start, int32_t count) {
  return Window(total, start, count > 0 ? count : kDefaultContextsCount);
}

}  // namespace tesk
