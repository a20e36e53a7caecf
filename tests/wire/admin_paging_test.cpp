/*
 * Checks the arithmetic that cuts long admin listings into pages. Both page functions yield a
 * half-open window from begin to end and a flag that says whether entries remain after it. The
 * tables cover starts past the end, negative values and sums that would overflow.
 */
#include <gtest/gtest.h>

#include "wire/admin_paging.h"

namespace tesk {
namespace {

// A page holds at most 1000 entries, so 2500 take three calls. A start at or past the total gives
// an empty window at 2500 rather than an error.
TEST(AdminPaging, BindingsListingOf2500Connections) {
  const struct {
    int32_t start;
    int begin, end;
    bool more;
  } pages[] = {{0, 0, 1000, true},
               {1000, 1000, 2000, true},
               {2000, 2000, 2500, false},
               {2500, 2500, 2500, false},
               {9999, 2500, 2500, false}};
  for (const auto &p : pages) {
    ListingWindow window;
    ASSERT_TRUE(BindingsPage(2500, p.start, &window));
    EXPECT_EQ(window.begin, p.begin) << p.start;
    EXPECT_EQ(window.end, p.end) << p.start;
    EXPECT_EQ(window.more, p.more) << p.start;
  }
}

// Unlike ContextsPage, which raises a negative start to 0, BindingsPage returns false for it.
TEST(AdminPaging, NegativeStartIsRefusedNotUsedAsAnIndex) {
  ListingWindow window;
  EXPECT_FALSE(BindingsPage(2500, -1, &window));
  EXPECT_FALSE(BindingsPage(2500, INT32_MIN, &window));
}

// A count of 0 or less asks for the full page of 1000. Start 10 with count 5 out of 30 gives 10 to
// 15 with more to come; count 100 is cut at 30. INT32_MAX for both start and count would overflow
// a 32-bit sum.
TEST(AdminPaging, ContextsWindow) {
  const struct {
    int total;
    int32_t start, count;
    int begin, end;
    bool more;
  } cases[] = {{1500, 0, 0, 0, 1000, true},    {1500, 0, -5, 0, 1000, true},
               {30, 10, 5, 10, 15, true},      {30, 10, 100, 10, 30, false},
               {30, -4, 2, 0, 2, true},        {30, 40, 2, 30, 30, false},
               {0, 0, 0, 0, 0, false},         {10, INT32_MAX, INT32_MAX, 10, 10, false},
               {10, 0, INT32_MAX, 0, 10, false}};
  for (const auto &c : cases) {
    ListingWindow window = ContextsPage(c.total, c.start, c.count);
    EXPECT_EQ(window.begin, c.begin) << c.start << "/" << c.count;
    EXPECT_EQ(window.end, c.end) << c.start << "/" << c.count;
    EXPECT_EQ(window.more, c.more) << c.start << "/" << c.count;
  }
}

}  // namespace
}  // namespace tesk
