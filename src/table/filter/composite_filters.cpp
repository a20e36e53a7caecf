#include "table/filter/composite_filters.h"

#include "platform/trace.h"
#include "table/filter/filter_type_ids.h"

namespace tesk {

namespace {

// The envelope of an inner filter, copied into `into`; the inner filter's
// own copy is freed. False (after the error line) when it cannot be built.
bool TakeInnerMsg(TeskCFilter *inner, fs::FilterMsg *into) {
  const fs::FilterMsg *msg = inner->GetFilterMsg();
  if (msg == nullptr) {
    TESK_TRACE(LibHbaseApi, Error, "ERROR:Could not retrieve the inner filter message");
    return false;
  }
  *into = *msg;
  inner->filterMsg.reset();
  return true;
}

// The envelope of a SKIP or WHILE: the inner filter's envelope in field 1.
template <typename Proto>
const fs::FilterMsg *BuildAround(TeskCFilter *filter, TeskCFilter *inner) {
  Proto message;
  if (!TakeInnerMsg(inner, message.mutable_filter())) return nullptr;
  return BuildFilterMsg(filter, message);
}

}  // namespace

FilterList::FilterList(const char *text, uint64_t length, int32_t op,
                       std::vector<std::unique_ptr<TeskCFilter>> inner)
    : TeskCFilter(text, length, filter_type::kFilterList, "FilterList"),
      listOperator(op),
      filters(std::move(inner)) {}

const fs::FilterMsg *FilterList::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  fs::FilterListProto message;
  message.set_operator_(listOperator == kMustPassAll ? fs::FilterListProto::MUST_PASS_ALL
                                                     : fs::FilterListProto::MUST_PASS_ONE);
  TESK_TRACE(LibHbaseApi, Debug, "FilterList: %d filters", static_cast<int>(filters.size()));
  for (const std::unique_ptr<TeskCFilter> &inner : filters) {
    if (!TakeInnerMsg(inner.get(), message.add_filters())) return nullptr;
  }
  return BuildFilterMsg(this, message);
}

SkipFilter::SkipFilter(const char *text, uint64_t length, int32_t skipFlag,
                       std::unique_ptr<TeskCFilter> inner)
    : TeskCFilter(text, length, filter_type::kSkipFilter, "SkipFilter"),
      flag(skipFlag),
      innerFilter(std::move(inner)) {}

const fs::FilterMsg *SkipFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  return BuildAround<fs::SkipFilterProto>(this, innerFilter.get());
}

WhileFilter::WhileFilter(const char *text, uint64_t length, int32_t whileFlag,
                         std::unique_ptr<TeskCFilter> inner)
    : TeskCFilter(text, length, filter_type::kWhileMatchFilter, "WhileMatchFiter"),
      flag(whileFlag),
      innerFilter(std::move(inner)) {}

const fs::FilterMsg *WhileFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  return BuildAround<fs::WhileMatchFilterProto>(this, innerFilter.get());
}

}  // namespace tesk
