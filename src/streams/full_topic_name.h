// The full topic name of the consumer and the C API: a stream path
// starting with "/", ":" and a topic. The ":" that splits them is the first
// one after the path's last "/", so a stream name may hold colons in its
// earlier components but a topic never does.
#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

enum class FullNameCheck {
  kValid,
  kInvalid,
  // The shape is right but the topic holds bytes outside letters, digits,
  // "-", "." and "_".
  kBadTopicBytes,
};

// Checks `name`; for kValid and kBadTopicBytes `*colon` and `*topicLength`
// say where the topic is.
FullNameCheck CheckFullTopicName(std::string_view name, size_t *colon, size_t *topicLength);

}  // namespace tesk
