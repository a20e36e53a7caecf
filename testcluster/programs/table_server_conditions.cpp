/*
 * Parses a serialized filter and judges it recursively against one stored row. Two results travel
 * apart: the returned status says whether the filter could be judged at all, and `*holds` carries
 * the verdict, which counts only when the status is 0. A filter's type id picks the message its
 * payload is parsed as, and an id without a branch here gives 22.
 */
#include "testcluster/programs/table_server_conditions.h"

#include "dbfilters.pb.h"
#include "testcluster/programs/message_document.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

// The outermost filter is at depth 0, so a filter at depth 32 is still judged and one at depth 33
// gives 22. This bounds the recursion whatever nesting a request brings.
constexpr int kMaxDepth = 32;
// Type ids as they travel.
const char kRowFilter[] = "469dbd04", kCondition[] = "8cbdcd12", kList[] = "a42ebf64",
           kNullComparator[] = "8543f5eb", kDocumentValue[] = "45a94888";

bool Compare(fs::CompareOpProto op, int64_t stored, int64_t given) {
  switch (op) {
    case fs::LESS: return stored < given;
    case fs::LESS_OR_EQUAL: return stored <= given;
    case fs::EQUAL: return stored == given;
    case fs::NOT_EQUAL: return stored != given;
    case fs::GREATER_OR_EQUAL: return stored >= given;
    case fs::GREATER: return stored > given;
    default: return true;  // NO_OP
  }
}

int32_t Judge(const fs::FilterMsg &filter, const SimRow *row, int depth, bool *holds) {
  if (depth > kMaxDepth) return kInvalid;
  const std::string &type = filter.filtertype();
  if (type == kList) {
    fs::FilterListProto list;
    if (!list.ParseFromString(filter.serializedfilter())) return kInvalid;
    // The verdict starts at the operator's neutral value: an empty AND list holds, an empty OR
    // list does not.
    const bool any = list.operator_() == fs::FilterListProto::MUST_PASS_ONE;
    *holds = !any;
    for (const fs::FilterMsg &child : list.filters()) {
      bool childHolds = false;
      const int32_t err = Judge(child, row, depth + 1, &childHolds);
      // The loop runs on after the verdict is settled, so a child that cannot be judged fails the
      // whole list even when an earlier child of an OR list already held.
      if (err != 0) return err;
      *holds = any ? (*holds || childHolds) : (*holds && childHolds);
    }
    return 0;
  }
  if (type == kRowFilter) {
    fs::RowFilterProto rowFilter;
    if (!rowFilter.ParseFromString(filter.serializedfilter())) return kInvalid;
    const fs::FilterComparatorProto &comparison = rowFilter.filtercomparator();
    if (comparison.comparator().comparatortype() != kNullComparator) return kInvalid;
    if (comparison.compareop() == fs::EQUAL) {
      *holds = row == nullptr;
    } else if (comparison.compareop() == fs::NOT_EQUAL) {
      *holds = row != nullptr;
    } else {
      return kInvalid;
    }
    return 0;
  }
  if (type == kCondition) {
    fs::ConditionFilterProto condition;
    fs::BinaryComparatorProto comparand;
    if (!condition.ParseFromString(filter.serializedfilter())) return kInvalid;
    const fs::FilterComparatorProto &comparison = condition.filtercomparator();
    if (comparison.comparator().comparatortype() != kDocumentValue ||
        !comparand.ParseFromString(comparison.comparator().serializedcomparator())) {
      return kInvalid;
    }
    int64_t given = 0, stored = 0;
    // The comparand is read before the row is looked at, so a malformed condition gives 22 even
    // for an absent row.
    if (!ReadDocumentInteger(comparand.value(), "X", &given)) return kInvalid;
    // A field that is not there (or a row that is not) fails every
    // comparison.
    *holds = false;
    if (row == nullptr) return 0;
    // Only a field that reads as an integer reaches Compare. NOT_EQUAL 5 on a row without the
    // field is therefore false, not true.
    auto family = row->find(condition.familyid());
    if (family != row->end() &&
        ReadDocumentInteger(family->second, condition.fieldpath(), &stored)) {
      *holds = Compare(comparison.compareop(), stored, given);
    }
    return 0;
  }
  return kInvalid;
}

}  // namespace

int32_t JudgeWriteCondition(const std::string &serialized, const SimRow *row, bool *holds) {
  fs::FilterMsg filter;
  if (!filter.ParseFromString(serialized)) return kInvalid;
  return Judge(filter, row, 0, holds);
}

}  // namespace testcluster
}  // namespace tesk
