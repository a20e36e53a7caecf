#include "table/c/c_scan.h"

#include "platform/check.h"

namespace tesk {

TeskCScan::TeskCScan() {
  constraint.maxVersions = 1;
  constraint.hasMaxVersions = 1;
}

TeskCScan::~TeskCScan() { delete filterHolder; }

const void *TeskCScan::GetFilter() {
  if (filterHolder == nullptr) return nullptr;
  return filterHolder->BuildFilterMessage();
}

void TeskCScan::ReleaseFilter(const void *filter) {
  if (filter == nullptr) return;
  TESK_CHECK_TEXT(filterHolder != nullptr, "filtSer");
  TESK_CHECK_TEXT(filter == filterHolder->BuiltFilterMessage(),
                  "filterMsg == filtSer->getFilterMsg()");
  filterHolder->DeleteFilterMessage();
}

}  // namespace tesk
