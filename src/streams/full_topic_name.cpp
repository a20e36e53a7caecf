#include "streams/full_topic_name.h"

namespace tesk {

namespace {

constexpr size_t kMaxTopicLength = 255;

bool AllowedTopicByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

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
  if (topic.empty() || topic.size() > kMaxTopicLength || topic == "." || topic == "..") {
    return FullNameCheck::kInvalid;
  }
  *colon = found;
  *topicLength = topic.size();
  for (char c : topic) {
    if (!AllowedTopicByte(c)) return FullNameCheck::kBadTopicBytes;
  }
  return FullNameCheck::kValid;
}

}  // namespace tesk
