/*
 * Sets up the state that filters share and finishes a build: the message is wrapped under the
 * filter's type id and the filter owns the envelope, so the returned pointer holds until the
 * filter is destroyed or built again.
 */
#include "table/filter/teskc_filter.h"

#include <cstring>

#include "table/filter/filter_wrap.h"

namespace tesk {

TeskCFilter::TeskCFilter(const char *text, uint64_t textLength, uint32_t id, const char *filterName)
    : filterString(text),
      filterStringLength(textLength),
      name(filterName),
      nameLength(std::strlen(filterName)),
      typeId(id) {}

const fs::FilterMsg *BuildFilterMsg(TeskCFilter *filter,
                                    const google::protobuf::MessageLite &message) {
  filter->filterMsg = std::make_unique<fs::FilterMsg>(WrapFilter(filter->typeId, message));
  return filter->filterMsg.get();
}

}  // namespace tesk
