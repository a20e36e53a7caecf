// Helpers shared by the leaf filters' builds: the argument-count lines in
// their four forms and the compare operator with comparator that several
// filters carry.
#pragma once

#include <cstddef>

#include "table/filter/teskc_filter.h"

namespace tesk {

// The four wordings of "wrong number of arguments" that the filters use.
enum class CountLine { kErrorNewline, kError, kLowerNewline, kPlain };

// True when the filter has `expected` arguments; otherwise writes the
// count line in `form` and returns false.
bool HasArgumentCount(const TeskCFilter &filter, size_t expected, CountLine form);

// Sets the operator from `op` and the comparator from `comparator` into
// `pair`, each only when its argument is not empty (or, for the
// comparator, also when `readEmptyComparator`); false when one is wrong.
bool FillComparingPair(fs::FilterComparatorProto *pair, const FilterArgument *op,
                       const FilterArgument *comparator, bool readEmptyComparator = false);

}  // namespace tesk
