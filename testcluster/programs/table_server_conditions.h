// Conditions of conditional writes (update-and-get rows that carry a
// filter after their data) as the simulated table server judges them
// against the stored row: a row filter against the null comparator (the
// row is absent, or with NOT_EQUAL present), a condition on an integer at a
// field path of a family's document, and AND and OR lists of these. The
// condition's documents are read with the server's own reader.
#pragma once

#include <string>

#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// 0 with `*holds`, or 22 when the condition does not read or is of a kind
// not judged here. `row` is null when the row is absent.
int32_t JudgeWriteCondition(const std::string &serialized, const SimRow *row, bool *holds);

}  // namespace testcluster
}  // namespace tesk
