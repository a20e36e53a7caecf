/*
 * Reads one filter call, such as PrefixFilter('abc'), into a filter object that holds its
 * arguments as unquoted bytes. ExtractFilter first finds where the call ends, then looks up the
 * type id of the name, has CreateFilterByType build the object, and passes the span after the name
 * to ParseFilterArguments. The rule for doubled quotes stands in both scans, so a change to one
 * needs the same change in the other.
 */
#include "table/filter/filter_call.h"

#include <cstring>
#include <string_view>

#include "platform/api_common_error_string.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/leaf_filters.h"

namespace tesk {

namespace {

constexpr uint64_t kMaxFilterNameLength = 100;

using FilterMaker = std::unique_ptr<TeskCFilter> (*)(const char *, uint64_t, uint32_t,
                                                     const char *);

template <typename Filter>
std::unique_ptr<TeskCFilter> Make(const char *text, uint64_t length, uint32_t id,
                                  const char *name) {
  return std::make_unique<Filter>(text, length, id, name);
}

struct FilterClass {
  uint32_t id;
  const char *name;
  FilterMaker make;
};

// One class name yields the id constant, the name text and the maker, so the three cannot drift
// apart. The name is a string literal, so the pointer handed to a filter stays valid for the whole
// run.
#define TESK_FILTER_CLASS(Class) {filter_type::k##Class, #Class, Make<Class>}
// ExtractFilter can reach a class only when it stands here and its name also stands in
// kFilterLanguageTypes, since the name is first turned into an id through that table.
const FilterClass kCallableFilters[] = {
    TESK_FILTER_CLASS(ColumnCountGetFilter),
    TESK_FILTER_CLASS(ColumnPaginationFilter),
    TESK_FILTER_CLASS(ColumnPrefixFilter),
    TESK_FILTER_CLASS(ColumnRangeFilter),
    TESK_FILTER_CLASS(DependentColumnFilter),
    TESK_FILTER_CLASS(FamilyFilter),
    TESK_FILTER_CLASS(FirstKeyOnlyFilter),
    TESK_FILTER_CLASS(FirstKeyValueMatchingQualifiersFilter),
    TESK_FILTER_CLASS(FuzzyRowFilter),
    TESK_FILTER_CLASS(InclusiveStopFilter),
    TESK_FILTER_CLASS(KeyOnlyFilter),
    TESK_FILTER_CLASS(MultipleColumnPrefixFilter),
    TESK_FILTER_CLASS(PageFilter),
    TESK_FILTER_CLASS(PrefixFilter),
    TESK_FILTER_CLASS(QualifierFilter),
    TESK_FILTER_CLASS(RandomRowFilter),
    TESK_FILTER_CLASS(RowFilter),
    TESK_FILTER_CLASS(SingleColumnValueExcludeFilter),
    TESK_FILTER_CLASS(SingleColumnValueFilter),
    TESK_FILTER_CLASS(TimestampsFilter),
    TESK_FILTER_CLASS(UniquePrefixLenFilter),
    TESK_FILTER_CLASS(ValueFilter),
};
#undef TESK_FILTER_CLASS

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The argument text `from`..`to` (exclusive) with each doubled quote made one.
FilterArgument Unescaped(const char *text, uint64_t from, uint64_t to) {
  FilterArgument argument;
  // Counts first so that the buffer gets its exact size: between the outer quotes, it''s has five
  // bytes and gives four. The caller passes whole pairs only, so the extra step over a second
  // quote stays inside the range.
  uint64_t count = 0;
  for (uint64_t i = from; i < to; ++i, ++count) {
    if (text[i] == '\'') ++i;  // the first of a doubled quote
  }
  // An argument written as '' ends here with null bytes and length 0; the caller still appends it,
  // so it counts as an argument.
  if (count == 0) return argument;
  argument.bytes.reset(new char[count]);
  argument.length = count;
  uint64_t out = 0;
  for (uint64_t i = from; i < to; ++i) {
    argument.bytes[out++] = text[i];
    if (text[i] == '\'') ++i;
  }
  TESK_CHECK_TEXT(out == count, "count == *unescapedArgLen");
  return argument;
}

}  // namespace

std::unique_ptr<TeskCFilter> CreateFilterByType(const char *text, uint64_t length,
                                                uint32_t typeId) {
  for (const FilterClass &c : kCallableFilters) {
    if (c.id == typeId) return c.make(text, length, c.id, c.name);
  }
  return nullptr;
}

std::unique_ptr<TeskCFilter> ExtractFilter(const char *text, uint64_t length, uint64_t start) {
  // The call ends at its first ")" outside quotes.
  uint64_t end = start;
  bool quoted = false;
  for (; end < length; ++end) {
    if (text[end] == '\'') {
      if (end + 1 < length && text[end + 1] == '\'') {
        // A doubled quote leaves the quoted state as it was, whether it stands for one quote
        // inside an argument or is an empty argument.
        ++end;
      } else {
        quoted = !quoted;
      }
    } else if (text[end] == ')' && !quoted) {
      break;
    }
  }
  uint64_t nameEnd = start;
  while (nameEnd < length && !IsBlank(text[nameEnd]) && text[nameEnd] != '(') ++nameEnd;
  if (end == length || nameEnd == length) {
    TESK_TRACE(LibHbaseApi, Error, "Invalid filter format");
    return nullptr;
  }
  const std::string_view name(text + start, nameEnd - start);
  if (name.size() > kMaxFilterNameLength) {
    TESK_TRACE(LibHbaseApi, Error, "Invalid filter name '%s'",
               std::string_view(text + start, length - start));
    return nullptr;
  }
  const std::optional<uint32_t> id = FilterTypeIdByName(name);
  if (!id) {
    TESK_TRACE(LibHbaseApi, Error, "Invalid filter name '%s'", name);
    return nullptr;
  }
  std::unique_ptr<TeskCFilter> filter = CreateFilterByType(text, length, *id);
  // SkipFilter, FilterList and the comparators have an id but no maker, so their names get this
  // far and are then refused.
  if (!filter) return nullptr;
  // The parser moves on by this length, closing parenthesis included. In PrefixFilter('a)b') at
  // start 0, the quoted parenthesis at 15 is passed over, the end is 18 and the length 19.
  filter->textLength = static_cast<uint32_t>(end - start + 1);
  TESK_TRACE(LibHbaseApi, Debug, "cur %llu %llu %llu\n", (unsigned long long)start,
             (unsigned long long)(start + filter->nameLength), (unsigned long long)(end + 1));
  const int result =
      ParseFilterArguments(text, length, &filter->args, start + filter->nameLength, end + 1);
  if (result != 0) {
    TESK_TRACE(LibHbaseApi, Error, "Error extracting filter : %s(%d)",
               ApiCommonErrorString(result), result);
    return nullptr;
  }
  return filter;
}

int ParseFilterArguments(const char *text, uint64_t length, std::vector<FilterArgument> *args,
                         uint64_t from, uint64_t to) {
  TESK_TRACE(LibHbaseApi, Debug, "args %llu %llu\n", (unsigned long long)from,
             (unsigned long long)to);
  uint64_t p = from;
  while (p < to) {
    const char c = text[p];
    // Separators carry no meaning of their own, so (a,,b) gives two arguments, not three; an empty
    // one has to be written as ''.
    if (IsBlank(c) || c == '(' || c == ')' || c == ',') {
      ++p;
      continue;
    }
    if (c == '\'') {
      uint64_t b = p + 1;
      for (;; ++b) {
        if (b >= length) return kInvalid;
        if (text[b] == '\'') {
          if (b + 1 < length && text[b + 1] == '\'') {
            ++b;
            continue;
          }
          break;
        }
        if (b == length - 1) return kInvalid;
      }
      TESK_TRACE(LibHbaseApi, Debug, "add1 %llu %llu\n", (unsigned long long)p,
                 (unsigned long long)b);
      args->push_back(Unescaped(text, p + 1, b));
      p = b + 2;
      continue;
    }
    uint64_t e = p;
    while (e < length && !IsBlank(text[e]) && text[e] != ')' && text[e] != ',') ++e;
    if (e == length) return kInvalid;
    TESK_TRACE(LibHbaseApi, Debug, " add2 %llu %llu\n", (unsigned long long)p,
               (unsigned long long)e);
    FilterArgument bare;
    bare.length = e - p;
    bare.bytes.reset(new char[bare.length]);
    std::memcpy(bare.bytes.get(), text + p, bare.length);
    args->push_back(std::move(bare));
    p = e + 1;
  }
  return 0;
}

}  // namespace tesk
