// Names of topics and streams. A topic is 1 to 255 bytes of ASCII letters,
// digits, "-", "." and "_", neither "." nor ".."; a stream path begins with
// "/"; a full topic name is a stream path, ":" and a topic.
#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

// 0 or 22. A byte outside the allowed set answers 22, or, when
// `badByte` is given, sets it and answers 0 (the length and "."/".."
// checks always answer 22).
int ValidateTopicName(std::string_view name, bool *badByte);
// 0, or 22 for an empty path or one without a leading "/".
int ValidateStreamPath(std::string_view path);
// The first ":" after the last "/" splits stream and topic: 0 with its
// position and the topic's length, or 22 (empty text, no leading "/", no
// such ":", a ":" right after a "/", or a bad topic name, with the same
// leniency as ValidateTopicName).
int ParseTopicFullName(std::string_view text, size_t *colon, size_t *topicLength, bool *badByte);

}  // namespace tesk
