/*
 * Plain range and age checks on numbers from requests, without state.
 */
#include "wire/client_debug_rules.h"

namespace tesk {

GrixRowSelection SelectGrixRows(int32_t row, size_t rows, size_t *index) {
  if (row == 0) return GrixRowSelection::kAll;
  // With 5 rows, row 4 is selected and row 5 is not; `*index` is written only for kOne.
  if (row < 0 || static_cast<size_t>(row) >= rows) return GrixRowSelection::kNone;
  *index = static_cast<size_t>(row);
  return GrixRowSelection::kOne;
}

bool IsSelectableServerIndex(uint32_t index, size_t size) {
  return index != 0 && index < size;
}

bool IsStaleGrixRow(uint64_t row_ms, uint64_t now_ms) {
  // The order test must come first: the unsigned difference would wrap to a huge age for a row
  // time ahead of `now_ms`.
  return now_ms >= row_ms && now_ms - row_ms >= kGrixRowStaleMillis;
}

}  // namespace tesk
