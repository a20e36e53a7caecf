/*
 * Checks the small rules behind the client's debug output: which rows a row number selects, which
 * server indexes may be chosen, and when a row counts as stale. The cases sit on the boundaries of
 * each rule.
 */
#include <gtest/gtest.h>

#include "wire/client_debug_rules.h"

namespace tesk {
namespace {

// Row 0 asks for all rows, even of an empty table, so a single row can be picked only from 1 up to
// rows - 1.
TEST(ClientDebugRules, GrixRowSelection) {
  const struct {
    int32_t row;
    size_t rows;
    GrixRowSelection selection;
  } cases[] = {{0, 3, GrixRowSelection::kAll},   {0, 0, GrixRowSelection::kAll},
               {2, 3, GrixRowSelection::kOne},   {3, 3, GrixRowSelection::kNone},
               {-1, 3, GrixRowSelection::kNone}, {INT32_MIN, 3, GrixRowSelection::kNone},
               {1, 0, GrixRowSelection::kNone}};
  for (const auto &c : cases) {
    // A marker that no row uses; it must survive unless exactly one row is selected.
    size_t index = 99;
    EXPECT_EQ(SelectGrixRows(c.row, c.rows, &index), c.selection) << c.row;
    if (c.selection == GrixRowSelection::kOne) {
      EXPECT_EQ(index, static_cast<size_t>(c.row));
    } else {
      EXPECT_EQ(index, 99u) << "index written for row " << c.row;
    }
  }
}

TEST(ClientDebugRules, ServerIndexAndStaleRows) {
  // Index 0 is refused although it is below the count; 1 to 9 remain for a count of 10.
  EXPECT_FALSE(IsSelectableServerIndex(0, 10));
  EXPECT_TRUE(IsSelectableServerIndex(9, 10));
  EXPECT_FALSE(IsSelectableServerIndex(10, 10));
  EXPECT_FALSE(IsSelectableServerIndex(UINT32_MAX, 10));

  // An age of 121000 - 1000 = 120000 is already stale, and 119999 is not. A row time later than
  // the clock counts as fresh.
  EXPECT_TRUE(IsStaleGrixRow(1000, 121000));
  EXPECT_FALSE(IsStaleGrixRow(1001, 121000));
  EXPECT_FALSE(IsStaleGrixRow(500000, 121000));  // a time ahead of the clock
}

}  // namespace
}  // namespace tesk
