// What the client-debug program's requests select in the client's tables.
// Every number taken from a request is checked against the table before it
// is used as an index.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

// A location-server row is stale when its time lies this long in the past.
constexpr uint64_t kGrixRowStaleMillis = 120000;

// Rows a GetGrixInfoRequest asks for: every row for `row` 0, the row itself
// for 0 < row < rows (`*index` set), nothing (status 2) otherwise, a
// negative row included.
enum class GrixRowSelection { kAll, kOne, kNone };
GrixRowSelection SelectGrixRows(int32_t row, size_t rows, size_t *index);

// A ServerInvalidRequest may name server `index` of a table of `size`
// servers only when it is neither 0 nor past the table.
bool IsSelectableServerIndex(uint32_t index, size_t size);

// A row whose time (ms) lies kGrixRowStaleMillis or more before `now_ms`;
// a time after `now_ms` is not stale.
bool IsStaleGrixRow(uint64_t row_ms, uint64_t now_ms);

}  // namespace tesk
