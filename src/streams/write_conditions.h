// Conditions of the writes to rows that several clients change at once
// (topic meta rows, cursor rows): the table server applies such a write only
// when its filter holds for the stored row.
#pragma once

#include <cstdint>
#include <string>

#include "dbfilters.pb.h"

namespace tesk {

class Arena;

// A row filter against the null comparator: EQUAL (holds when the row does
// not exist), or NOT_EQUAL with `notEqual`.
fs::FilterMsg MakeRowAbsentFilter(bool notEqual);

// Compares the value stored at `fieldPath` of family `familyId` with
// `value`, sent as a one-field JSON document {"X": value} encoded in the
// arena.
fs::FilterMsg MakeFieldConditionFilter(fs::CompareOpProto op, int32_t familyId,
                                       const std::string &fieldPath, int64_t value, Arena *arena);

// Holds when either filter holds; their order is kept.
fs::FilterMsg MakeOrFilterList(const fs::FilterMsg &first, const fs::FilterMsg &second);

}  // namespace tesk
