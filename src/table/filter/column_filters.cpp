// Filters on the columns of a row: counts and pages of columns, column
// prefixes and ranges, key-only and first-key filters.
#include <cstring>
#include <vector>

#include "platform/trace.h"
#include "table/filter/leaf_filter_checks.h"
#include "table/filter/leaf_filters.h"

namespace tesk {

namespace {

// An integer argument into `set`; false (after `error`) when unreadable.
template <typename Set>
bool ReadInt(const FilterArgument &argument, const char *error, Set set) {
  if (argument.empty()) return true;
  int32_t value = 0;
  if (ParseIntArgument(argument, &value) != 0) {
    TESK_TRACE(LibHbaseApi, Error, "%s", error);
    return false;
  }
  set(value);
  return true;
}

// -1, 0 or 1 as a memory comparison over the shorter of the two lengths.
int CompareShorter(const FilterArgument &a, const FilterArgument &b) {
  const uint64_t n = a.length < b.length ? a.length : b.length;
  return n == 0 ? 0 : std::memcmp(a.bytes.get(), b.bytes.get(), n);
}

}  // namespace

const fs::FilterMsg *ColumnCountGetFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kErrorNewline)) return nullptr;
  fs::ColumnCountGetFilterProto message;
  if (!ReadInt(args[0], "Could not retrieve limit", [&](int32_t v) {
        TESK_TRACE(LibHbaseApi, Debug, "Limit: %d", v);
        message.set_limit(v);
      })) {
    return nullptr;
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *ColumnPaginationFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 2, CountLine::kLowerNewline)) return nullptr;
  fs::ColumnPaginationFilterProto message;
  if (!ReadInt(args[0], "Could not retrieve limit", [&](int32_t v) {
        TESK_TRACE(LibHbaseApi, Debug, "Limit: %d", v);
        message.set_limit(v);
      }) ||
      !ReadInt(args[1], "Could not retrieve offset", [&](int32_t v) {
        TESK_TRACE(LibHbaseApi, Debug, "Offset: %d", v);
        message.set_offset(v);
      })) {
    return nullptr;
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *ColumnPrefixFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 1, CountLine::kError)) return nullptr;
  fs::ColumnPrefixFilterProto message;
  if (!args[0].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Prefix: %s", ArgumentShown(args[0]));
    message.set_prefix(args[0].bytes.get(), args[0].length);
  }
  return BuildFilterMsg(this, message);
}

// Each inclusive flag is read only when its column is given.
const fs::FilterMsg *ColumnRangeFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (!HasArgumentCount(*this, 4, CountLine::kErrorNewline)) return nullptr;
  fs::ColumnRangeFilterProto message;
  bool inclusive = false;
  if (!args[0].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Min: %s", ArgumentShown(args[0]));
    message.set_mincolumn(args[0].bytes.get(), args[0].length);
    if (ParseBooleanArgument(args[1], &inclusive) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve minInclusive");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "Min included: %d\n", inclusive);
    message.set_mincolumninclusive(inclusive);
  }
  if (!args[2].empty()) {
    TESK_TRACE(LibHbaseApi, Debug, "Max: %s", ArgumentShown(args[2]));
    message.set_maxcolumn(args[2].bytes.get(), args[2].length);
    if (ParseBooleanArgument(args[3], &inclusive) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not retrieve maxInclusive");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "Max included: %d\n", inclusive);
    message.set_maxcolumninclusive(inclusive);
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *FirstKeyOnlyFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  return BuildFilterMsg(this, fs::FirstKeyOnlyFilterProto());
}

const fs::FilterMsg *FirstKeyValueMatchingQualifiersFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  fs::FirstKeyValueMatchingQualifiersFilterProto message;
  for (const FilterArgument &arg : args) {
    TESK_TRACE(LibHbaseApi, Debug, "Qualifier: %s", ArgumentShown(arg));
    message.add_qualifiers(std::string(arg.view()));
  }
  return BuildFilterMsg(this, message);
}

const fs::FilterMsg *KeyOnlyFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (args.size() >= 2) {
    HasArgumentCount(*this, 1, CountLine::kPlain);
    return nullptr;
  }
  fs::KeyOnlyFilterProto message;
  if (args.size() == 1 && !args[0].empty()) {
    bool lenAsVal = false;
    if (ParseBooleanArgument(args[0], &lenAsVal) != 0) {
      TESK_TRACE(LibHbaseApi, Error, "Could not lenAsVal");
      return nullptr;
    }
    TESK_TRACE(LibHbaseApi, Debug, "LenAsVal: %d", lenAsVal);
    message.set_lenasval(lenAsVal);
  }
  return BuildFilterMsg(this, message);
}

// The prefixes in the order of a selection: each round takes the first
// untaken one and replaces it by any later untaken one that compares
// strictly lower over the shorter length.
const fs::FilterMsg *MultipleColumnPrefixFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  fs::MultipleColumnPrefixFilterProto message;
  std::vector<bool> taken(args.size(), false);
  for (size_t round = 0; round < args.size(); ++round) {
    size_t candidate = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
      if (taken[i]) continue;
      if (candidate == args.size() || CompareShorter(args[i], args[candidate]) < 0) candidate = i;
    }
    taken[candidate] = true;
    message.add_prefixes(std::string(args[candidate].view()));
    TESK_TRACE(LibHbaseApi, Debug, "Qualifier Prefix: %s", ArgumentShown(args[candidate]));
  }
  return BuildFilterMsg(this, message);
}

}  // namespace tesk
