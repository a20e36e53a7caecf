#include "streams/full_topic_name.h"

#include "streams/topic_names.h"

namespace tesk {

FullNameCheck CheckFullTopicName(std::string_view name, size_t *colon, size_t *topicLength) {
  if (name.empty() || name[0] != '/') return FullNameCheck::kInvalid;
  size_t slash = 0;
  size_t found = std::string_view::npos;
  for (size_t i = name.size() - 1; i > 0; --i) {
    if (name[i] == '/') {
      slash = i;
      break;
    }
    if (name[i] == ':') found = i;
  }
  if (found == std::string_view::npos || found == slash + 1) return FullNameCheck::kInvalid;
  const std::string_view topic = name.substr(found + 1);
  bool badByte = false;
  if (ValidateTopicName(topic, &badByte) != 0) return FullNameCheck::kInvalid;
  *colon = found;
  *topicLength = topic.size();
  return badByte ? FullNameCheck::kBadTopicBytes : FullNameCheck::kValid;
}

}  // namespace tesk
