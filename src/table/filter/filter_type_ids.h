// Type ids under which filters and comparators travel in FilterMsg and
// ComparatorProto: the receiver picks the message type by the id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tesk {

namespace filter_type {
constexpr uint32_t kColumnCountGetFilter = 0x186c38c3;
constexpr uint32_t kColumnPaginationFilter = 0x8285f556;
constexpr uint32_t kColumnPrefixFilter = 0x9c81c84e;
constexpr uint32_t kColumnRangeFilter = 0x1aad36f1;
constexpr uint32_t kDependentColumnFilter = 0x1327171f;
constexpr uint32_t kFamilyFilter = 0x80e32faa;
constexpr uint32_t kFilterList = 0xa42ebf64;
constexpr uint32_t kFirstKeyOnlyFilter = 0xf1482e61;
constexpr uint32_t kFirstKeyValueMatchingQualifiersFilter = 0x27a7bb52;
constexpr uint32_t kFuzzyRowFilter = 0xd5cd0f36;
constexpr uint32_t kInclusiveStopFilter = 0xe73dbdb8;
constexpr uint32_t kKeyOnlyFilter = 0xbe2b7415;
constexpr uint32_t kMultipleColumnPrefixFilter = 0x4705b87e;
constexpr uint32_t kPageFilter = 0x36affe15;
constexpr uint32_t kPrefixFilter = 0xe560ec58;
constexpr uint32_t kQualifierFilter = 0xe56c8254;
constexpr uint32_t kRandomRowFilter = 0x69918e01;
constexpr uint32_t kRowFilter = 0x469dbd04;
constexpr uint32_t kSingleColumnValueFilter = 0x3d83d73d;
constexpr uint32_t kSingleColumnValueExcludeFilter = 0x8f3d668d;
constexpr uint32_t kSkipFilter = 0xf3df8d05;
constexpr uint32_t kTimestampsFilter = 0xf97998a3;
constexpr uint32_t kValueFilter = 0xac0ecadb;
constexpr uint32_t kWhileMatchFilter = 0xa96ebe5a;
constexpr uint32_t kUniquePrefixLenFilter = 0xef8e637c;
// The server knows this id; it is not the name hash that the other ids of
// the filter language follow (that would be 0x2180ed6e). Keep it as it is.
constexpr uint32_t kIndexRowFilter = 0x17544506;
constexpr uint32_t kBinaryComparator = 0x05f39865;
constexpr uint32_t kBinaryPrefixComparator = 0xdf087157;
constexpr uint32_t kNullComparator = 0x8543f5eb;
constexpr uint32_t kRegexStringComparator = 0xe2d7ba40;
constexpr uint32_t kSubstringComparator = 0x0f960e99;
constexpr uint32_t kBitComparator = 0x6d0837d5;
// Ids of the stream client's own filter and comparator.
constexpr uint32_t kConditionFilter = 0x8cbdcd12;
constexpr uint32_t kDocumentValueComparator = 0x45a94888;
}  // namespace filter_type

struct FilterTypeName {
  const char *name;  // class name used by the filter language
  uint32_t id;
};

// Every class name of the filter language with its type id.
extern const FilterTypeName kFilterLanguageTypes[];
extern const size_t kFilterLanguageTypeCount;

// Every name of the filter language with its type id, in byte order:
// built (and each entry written at DEBUG) once per process.
using FilterNameTable = std::map<std::string_view, uint32_t>;
const FilterNameTable &InitFilterNameTable();

// The type id of a filter-language class name (exact, case-sensitive).
std::optional<uint32_t> FilterTypeIdByName(std::string_view name);

// The id as it travels: exactly eight lower-case hexadecimal digits.
std::string FormatFilterTypeId(uint32_t id);

}  // namespace tesk
