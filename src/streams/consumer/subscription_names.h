// Names a subscription is given, with the default cluster's prefix
// stripped: full topic names ("/stream:topic") and topic patterns.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "streams/consumer/topic_pattern.h"

namespace tesk {

// The full topic name of `names[i]` in `*full`, or false (and an error
// line) when it is not a valid one.
bool SubscribableTopicName(const std::vector<std::string> &names, size_t i, std::string *full);
// The prepared pattern of `text`, or nullptr when it does not compile.
std::unique_ptr<TopicPattern> NewTopicPattern(const std::string &text);

}  // namespace tesk
