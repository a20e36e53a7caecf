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

WrapperFilter::WrapperFilter(const char *text, uint64_t length, Kind wrapperKind,
                             std::unique_ptr<TeskCFilter> inner)
    : TeskCFilter(text, length,
                  wrapperKind == kSkip ? filter_type::kSkipFilter : filter_type::kWhileMatchFilter,
                  wrapperKind == kSkip ? "SkipFilter" : "WhileMatchFiter"),
      kind(wrapperKind),
      innerFilter(std::move(inner)) {}

const fs::FilterMsg *WrapperFilter::GetFilterMsg() {
  if (filterMsg) return filterMsg.get();
  if (kind == kSkip) {
    fs::SkipFilterProto message;
    if (!TakeInnerMsg(innerFilter.get(), message.mutable_filter())) return nullptr;
    return BuildFilterMsg(this, message);
  }
  fs::WhileMatchFilterProto message;
  if (!TakeInnerMsg(innerFilter.get(), message.mutable_filter())) return nullptr;
  return BuildFilterMsg(this, message);
}

}  // namespace tesk
