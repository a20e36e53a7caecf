// The filters the parser builds from operators: a list for a run of AND
// (all must pass) or OR (one must pass), and the SKIP and WHILE wrappers.
// Each owns the filters it holds and nests their complete envelopes.
#pragma once

#include <memory>
#include <vector>

#include "table/filter/teskc_filter.h"

namespace tesk {

class FilterList final : public TeskCFilter {
 public:
  static constexpr int32_t kMustPassAll = 1;
  static constexpr int32_t kMustPassOne = 2;

  FilterList(const char *text, uint64_t length, int32_t op,
             std::vector<std::unique_ptr<TeskCFilter>> inner);
  const fs::FilterMsg *GetFilterMsg() override;

  const int32_t listOperator;
  const std::vector<std::unique_ptr<TeskCFilter>> filters;
};

// SKIP (skip the rows in which a cell fails the inner filter) and WHILE
// (end the scan at the first row that fails it). `flag` is always 1.
class SkipFilter final : public TeskCFilter {
 public:
  SkipFilter(const char *text, uint64_t length, int32_t flag, std::unique_ptr<TeskCFilter> inner);
  const fs::FilterMsg *GetFilterMsg() override;

  const int32_t flag;
  const std::unique_ptr<TeskCFilter> innerFilter;
};

class WhileFilter final : public TeskCFilter {
 public:
  WhileFilter(const char *text, uint64_t length, int32_t flag, std::unique_ptr<TeskCFilter> inner);
  const fs::FilterMsg *GetFilterMsg() override;

  const int32_t flag;
  const std::unique_ptr<TeskCFilter> innerFilter;
};

}  // namespace tesk
