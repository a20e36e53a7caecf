/*
 * Gives leaf filters a check of their argument count and a way to fill an operator and comparator
 * pair from two arguments. Both report failure as false and leave it to the caller to stop the
 * build.
 */
#include "table/filter/leaf_filter_checks.h"

#include "platform/trace.h"

namespace tesk {

bool HasArgumentCount(const TeskCFilter &filter, size_t expected, CountLine form) {
  const size_t count = filter.args.size();
  if (count == expected) return true;
  const long long n = static_cast<long long>(count), want = static_cast<long long>(expected);
  switch (form) {
    case CountLine::kErrorNewline:
      TESK_TRACE(LibHbaseApi, Error, "ERROR: Filter '%s' num args %lld invalid, expected %lld\n",
                 filter.name, n, want);
      break;
    case CountLine::kError:
      TESK_TRACE(LibHbaseApi, Error, "ERROR: Filter '%s' num args %lld invalid, expected %lld",
                 filter.name, n, want);
      break;
    case CountLine::kLowerNewline:
      TESK_TRACE(LibHbaseApi, Error, "Error: Filter '%s' num args %lld invalid, expected %lld\n",
                 filter.name, n, want);
      break;
    case CountLine::kPlain:
      TESK_TRACE(LibHbaseApi, Error, "Filter '%s' num args %lld invalid, expected %lld",
                 filter.name, n, want);
      break;
  }
  return false;
}

// The operator is read first, and a wrong one leaves the comparator untouched. A null pointer
// means there is no such argument and is no error. After false, the pair may be partly filled.
bool FillComparingPair(fs::FilterComparatorProto *pair, const FilterArgument *op,
                       const FilterArgument *comparator, bool readEmptyComparator) {
  if (op != nullptr && !op->empty() &&
      ParseCompareOp(pair, op->bytes.get(), op->length) != 0) {
    return false;
  }
  // Skipping an empty comparator leaves the field as it was, while mutable_comparator() creates it
  // even if the text then proves unreadable.
  if (comparator != nullptr && (readEmptyComparator || !comparator->empty()) &&
      ParseComparator(pair->mutable_comparator(), comparator->bytes.get(), comparator->length) !=
          0) {
    return false;
  }
  return true;
}

}  // namespace tesk
