/*
 * Maps the class names of the filter language to type ids and writes an id as text for the carrier
 * messages. The first look-up copies the array into an ordered map, which later look-ups share and
 * do not change. A name found here need not be callable: FilterTypeIdByName also gives ids for
 * lists, wrappers and comparators, so a caller has to be ready for those.
 */
#include "table/filter/filter_type_ids.h"

#include <cstdio>

#include "platform/trace.h"

namespace tesk {

const FilterTypeName kFilterLanguageTypes[] = {
    {"ColumnCountGetFilter", filter_type::kColumnCountGetFilter},
    {"ColumnPaginationFilter", filter_type::kColumnPaginationFilter},
    {"ColumnPrefixFilter", filter_type::kColumnPrefixFilter},
    {"ColumnRangeFilter", filter_type::kColumnRangeFilter},
    {"DependentColumnFilter", filter_type::kDependentColumnFilter},
    {"FamilyFilter", filter_type::kFamilyFilter},
    {"FilterList", filter_type::kFilterList},
    {"FirstKeyOnlyFilter", filter_type::kFirstKeyOnlyFilter},
    {"FirstKeyValueMatchingQualifiersFilter",
     filter_type::kFirstKeyValueMatchingQualifiersFilter},
    {"FuzzyRowFilter", filter_type::kFuzzyRowFilter},
    {"InclusiveStopFilter", filter_type::kInclusiveStopFilter},
    {"KeyOnlyFilter", filter_type::kKeyOnlyFilter},
    {"MultipleColumnPrefixFilter", filter_type::kMultipleColumnPrefixFilter},
    {"PageFilter", filter_type::kPageFilter},
    {"PrefixFilter", filter_type::kPrefixFilter},
    {"QualifierFilter", filter_type::kQualifierFilter},
    {"RandomRowFilter", filter_type::kRandomRowFilter},
    {"RowFilter", filter_type::kRowFilter},
    {"SingleColumnValueFilter", filter_type::kSingleColumnValueFilter},
    {"SingleColumnValueExcludeFilter",
     filter_type::kSingleColumnValueExcludeFilter},
    {"SkipFilter", filter_type::kSkipFilter},
    {"TimestampsFilter", filter_type::kTimestampsFilter},
    {"ValueFilter", filter_type::kValueFilter},
    {"WhileMatchFiter", filter_type::kWhileMatchFilter},
    {"UniquePrefixLenFilter", filter_type::kUniquePrefixLenFilter},
    {"IndexRowFilter", filter_type::kIndexRowFilter},
    {"BinaryComparator", filter_type::kBinaryComparator},
    {"BinaryPrefixComparator", filter_type::kBinaryPrefixComparator},
    {"NullComparator", filter_type::kNullComparator},
    {"RegexStringComparator", filter_type::kRegexStringComparator},
    {"SubstringComparator", filter_type::kSubstringComparator},
    {"BitComparator", filter_type::kBitComparator},
};
// The header declares the array without a size, so code elsewhere can take its length only from
// this constant.
const size_t kFilterLanguageTypeCount =
    sizeof(kFilterLanguageTypes) / sizeof(kFilterLanguageTypes[0]);

const FilterNameTable &InitFilterNameTable() {
  // Built by the first look-up of the process, under the initialisation's
  // own lock; read without one once published.
  static const FilterNameTable *const table = [] {
    auto *built = new FilterNameTable();
    for (size_t i = 0; i < kFilterLanguageTypeCount; ++i) {
      // The keys are views of the string literals above, so they stay valid without a copy. Were a
      // name listed twice, emplace would keep the first id.
      built->emplace(kFilterLanguageTypes[i].name, kFilterLanguageTypes[i].id);
    }
    for (const auto &[name, id] : *built) {
      TESK_TRACE(LibHbaseApi, Debug, " %s:0x%x\n", name, static_cast<unsigned>(id));
    }
    return built;
  }();
  // The map is never deleted, so the reference stays valid until the process ends, even while
  // other static objects are being destroyed.
  return *table;
}

std::optional<uint32_t> FilterTypeIdByName(std::string_view name) {
  const FilterNameTable &table = InitFilterNameTable();
  const auto found = table.find(name);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::string FormatFilterTypeId(uint32_t id) {
  // Eight digits and the terminator fill the nine bytes exactly. The padding keeps leading zeros:
  // 0x05f39865 becomes "05f39865", not seven digits.
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(id));
  return text;
}

}  // namespace tesk
