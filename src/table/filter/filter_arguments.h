// One argument of a filter call, its quoting removed, and the converters
// that turn argument text into the values of filter and comparator
// messages. Converters return 0, or -1 (or 22 for compare operators and
// comparators) for text they cannot read.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "dbfilters.pb.h"

namespace tesk {

struct FilterArgument {
  std::unique_ptr<char[]> bytes;  // null for an empty argument
  uint64_t length = 0;

  bool empty() const { return length == 0; }
  std::string_view view() const { return {bytes.get(), static_cast<size_t>(length)}; }
};

// At most the first 64 bytes of an argument: what a trace line shows of it.
std::string_view ArgumentShown(const FilterArgument &argument);

// "true" or "false" in any letter case, nothing more.
int ParseBooleanArgument(const FilterArgument &argument, bool *value);
// A decimal of at most 10 bytes (leading blanks and a sign accepted,
// reading stops at the first other byte, no digits is 0); values beyond
// the 32-bit range clamp to its limits.
int ParseIntArgument(const FilterArgument &argument, int32_t *value);
// Decimal digits only, at most 20 of them (wrapping modulo 2^64); empty is 0.
int ParseUint64Argument(const FilterArgument &argument, uint64_t *value);
// A number of at most 20 bytes; text that holds no number is refused.
int ParseFloatArgument(const FilterArgument &argument, float *value);

// "<", "<=", "=", "!=", ">=" or ">" into field 1 of `proto`.
int ParseCompareOp(fs::FilterComparatorProto *proto, const char *bytes, uint64_t length);
// "kind:value" into a comparator carrier: binary (also any shorter start
// of the word, the empty one included), binaryprefix, regexstring,
// substring.
int ParseComparator(fs::ComparatorProto *proto, const char *bytes, uint64_t length);

}  // namespace tesk
