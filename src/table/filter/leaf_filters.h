// The filters that a filter call names: each checks its arguments and
// fills its own message of the table server's filter protocol.
#pragma once

#include "table/filter/teskc_filter.h"

namespace tesk {

#define TESK_LEAF_FILTER(Class)                       \
  class Class final : public TeskCFilter {            \
   public:                                            \
    using TeskCFilter::TeskCFilter;                   \
    const fs::FilterMsg *GetFilterMsg() override;     \
  };

TESK_LEAF_FILTER(ColumnCountGetFilter)
TESK_LEAF_FILTER(ColumnPaginationFilter)
TESK_LEAF_FILTER(ColumnPrefixFilter)
TESK_LEAF_FILTER(ColumnRangeFilter)
TESK_LEAF_FILTER(DependentColumnFilter)
TESK_LEAF_FILTER(FamilyFilter)
TESK_LEAF_FILTER(FirstKeyOnlyFilter)
TESK_LEAF_FILTER(FirstKeyValueMatchingQualifiersFilter)
TESK_LEAF_FILTER(FuzzyRowFilter)
TESK_LEAF_FILTER(InclusiveStopFilter)
TESK_LEAF_FILTER(KeyOnlyFilter)
TESK_LEAF_FILTER(MultipleColumnPrefixFilter)
TESK_LEAF_FILTER(PageFilter)
TESK_LEAF_FILTER(PrefixFilter)
TESK_LEAF_FILTER(QualifierFilter)
TESK_LEAF_FILTER(RandomRowFilter)
TESK_LEAF_FILTER(RowFilter)
TESK_LEAF_FILTER(SingleColumnValueExcludeFilter)
TESK_LEAF_FILTER(SingleColumnValueFilter)
TESK_LEAF_FILTER(TimestampsFilter)
TESK_LEAF_FILTER(UniquePrefixLenFilter)
TESK_LEAF_FILTER(ValueFilter)

#undef TESK_LEAF_FILTER

}  // namespace tesk
