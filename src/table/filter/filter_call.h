// One filter call of a filter text: a name, then its arguments between
// parentheses, each bare or between single quotes (a doubled quote stands
// for one quote).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "table/filter/teskc_filter.h"

namespace tesk {

// The filter object for a filter-call type id; null for ids that no call
// can name (lists, wrappers, comparators).
std::unique_ptr<TeskCFilter> CreateFilterByType(const char *text, uint64_t length,
                                                uint32_t typeId);

// The call that starts at `start`, with its arguments and `textLength` set;
// null (after its error line) when it cannot be read.
std::unique_ptr<TeskCFilter> ExtractFilter(const char *text, uint64_t length, uint64_t start);

// Appends the arguments found in [from, to) to `args`: 0, or 22 for an
// argument that does not end before the text does.
int ParseFilterArguments(const char *text, uint64_t length, std::vector<FilterArgument> *args,
                         uint64_t from, uint64_t to);

}  // namespace tesk
