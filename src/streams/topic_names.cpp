/*
 * Checks topic names, stream paths and full topic names, with the full-name parser passing its
 * topic part to the same name check.
 */
#include "streams/topic_names.h"

#include "platform/error_numbers.h"

namespace tesk {

namespace {

constexpr size_t kMaxTopicLength = 255;

bool AllowedTopicByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

int ValidateTopicName(std::string_view name, bool *badByte) {
  if (name.empty() || name.size() > kMaxTopicLength || name == "." || name == "..") return kInvalid;
  for (char c : name) {
    if (AllowedTopicByte(c)) continue;
    // The flag is only ever set to true, so the caller must clear it beforehand.
    if (badByte == nullptr) return kInvalid;
    *badByte = true;
    return 0;
  }
  return 0;
}

int ValidateStreamPath(std::string_view path) {
  return !path.empty() && path[0] == '/' ? 0 : kInvalid;
}

int ParseTopicFullName(std::string_view text, size_t *colon, size_t *topicLength, bool *badByte) {
  if (text.empty() || text[0] != '/') return kInvalid;
  // Searching from the last slash skips colons in parent directories: "/a:b/c:t1" gives slash 4,
  // colon 6 and topic length 2.
  const size_t slash = text.rfind('/');
  const size_t at = text.find(':', slash);
  if (at == std::string_view::npos || at == slash + 1) return kInvalid;
  const std::string_view topic = text.substr(at + 1);
  if (int err = ValidateTopicName(topic, badByte); err != 0) return err;
  *colon = at;
  *topicLength = topic.size();
  return 0;
}

}  // namespace tesk
