#include "streams/full_topic_name.h"

#include "streams/topic_names.h"

namespace tesk {

FullNameCheck CheckFullTopicName(std::string_view name, size_t *colon, size_t *topicLength) {
  bool badByte = false;
  if (ParseTopicFullName(name, colon, topicLength, &badByte) != 0) return FullNameCheck::kInvalid;
  return badByte ? FullNameCheck::kBadTopicBytes : FullNameCheck::kValid;
}

}  // namespace tesk
