// Filters that compare a part of a cell with a comparator: family,
// qualifier, row and value filters, the single-column value filters and
// the dependent-column filter.
#include <cstdio>

#include "platform/trace.h"
#include "table/filter/leaf_filter_checks.h"
#include "table/filter/leaf_filters.h"

namespace tesk {

namespace {

// The four filters that carry nothing but a comparing pair in field 1.
template <typename Proto>
const fs::FilterMsg *BuildPairOnly(TeskCFilter *filter, CountLine form) {
  if (filter->filterMsg) return filter->filterMsg.get();
  if (!HasArgumentCount(*filter, 2, form)) return nullptr;
  Proto message;
  if (!FillComparingPair(message.mutable_filtercomparator(), &filter->args[0],
                         &filter->args[1])) {
    return nullptr;
  }
  return BuildFilterMsg(filter, message);
}

// Family, qualifier, operator, comparator and, with six arguments, the two
// flags; the count line goes to standard output.
bool FillSingleColumnValue(const TeskCFilter &filter, fs::SingleColumnValueFilterProto *message) {
  const std::vector<FilterArgument> &args = filter.args;
  if (args.size() != 4 && args.size() != 6) {
    std::printf("ERROR: Filter '%s' num args %d invalid, expected 4 or 6\n", filter.name,
                static_cast<int>(args.size()));
    return false;
  }
  fs::FilterComparatorProto *pair = message->mutable_filtercomparator();
  if (!args[0].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Family: %s", ArgumentShown(args[0]));
    message->set_columnfamily(args[0].bytes.get(), args[0].length);
  }
  if (!args[1].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Qualifier: %s", ArgumentShown(args[1]));
    message->set_columnqualifier(args[1].bytes.get(), args[1].length);
  }
  if (!FillComparingPair(pair, &args[2], &args[3])) return false;
  if (args.size() == 6) {
    bool flag = false;
    if (ParseBooleanArgument(args[4], &flag) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve filterIfMissing");
      return false;
    }
    TESK_TRACE(LibHbaseApi, Debug, "FilterIfMissing: %d", flag);
    message->set_filterifmissing(flag);
    if (ParseBooleanArgument(args[5], &flag) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve latestVersionOnly");
      return false;
    }
    TESK_TRACE(LibHbaseApi, Debug, "LatestVersionOnly: %d", flag);
    message->set_latestversiononly(flag);
  }
  return true;
}

}  // namespace

const fs::FilterMsg *FamilyFilter::GetFilterMsg() {
  return BuildPairOnly<fs::FamilyFilterProto>(this, CountLine::kError);
}

const fs::FilterMsg *QualifierFilter::GetFilterMsg() {
  return BuildPairOnly<fs::QualifierFilterProto>(this, CountLine::kPlain);
}

const fs::FilterMsg *RowFilter::GetFilterMsg() {
  return BuildPairOnly<fs::RowFilterProto>(this, CountLine::kPlain);
}

const fs::FilterMsg *ValueFilter::GetFilterMsg() {
  return BuildPairOnly<fs::ValueFilterProto>(this, CountLine::kError);
}

const fs::FilterMsg *SingleColumnValueFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  fs::SingleColumnValueFilterProto message;
  if (!FillSingleColumnValue(*this, &message)) return nullptr;
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *SingleColumnValueExcludeFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  fs::SingleColumnValueExcludeFilterProto message;
  if (!FillSingleColumnValue(*this, message.mutable_singlecolumnvaluefilter())) return nullptr;
  return BuildFilterMsg(this, message);
}

// Family and qualifier are required; then optionally the drop flag, the
// operator and (with exactly five arguments) the comparator. Arguments
// after the fifth are not read.
const fs::FilterMsg *DependentColumnFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (args.size() < 2) {
    HasArgumentCount(*this, 2, CountLine::kPlain);
    return nullptr;
  }
  fs::DependentColumnFilterProto message;
  fs::FilterComparatorProto *pair = message.mutable_filtercomparator();
  if (!args[0].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Family: %s", ArgumentShown(args[0]));
    message.set_columnfamily(args[0].bytes.get(), args[0].length);
  }
  if (!args[1].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Qualifier: %s", ArgumentShown(args[1]));
    message.set_columnqualifier(args[1].bytes.get(), args[1].length);
  }
  if (args.size() >= 3 && !args[2].empty()) {
    bool drop = false;
    if (ParseBooleanArgument(args[2], &drop) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve dropDependentColumn");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "DropDependentColumn: %d", drop);
    message.set_dropdependentcolumn(drop);
  }
  const FilterArgument *op = args.size() >= 4 ? &args[3] : nullptr;
  const FilterArgument *comparator = args.size() == 5 ? &args[4] : nullptr;
  if (!FillComparingPair(pair, op, comparator, true)) return nullptr;
  TESK_TRACE(LibHbaseApi, Error, " cf=%s qual=%s",
             std::string_view(message.columnfamily()).substr(0, 64),
             std::string_view(message.columnqualifier()).substr(0, 64));
  TESK_TRACE(LibHbaseApi, Error, " compOp=%d", static_cast<int>(pair->compareop()));
  return BuildFilterMsg(this, message);
}

}  // namespace tesk
