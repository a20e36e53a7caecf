#include "streams/consumer/subscription_names.h"

#include <string_view>

#include "platform/trace.h"
#include "streams/full_topic_name.h"
#include "streams/stream_clusters.h"

namespace tesk {

namespace {

std::string StrippedName(const std::string &name) {
  std::string_view rest;
  StripClusterPrefix(name, &rest);
  return std::string(rest);
}

}  // namespace

bool SubscribableTopicName(const std::vector<std::string> &names, size_t i, std::string *full) {
  TESK_TRACE(StreamsClient, Debug, "subscribing to topic %s (%d/%d)", names[i],
             static_cast<int>(i), static_cast<int>(names.size()));
  *full = StrippedName(names[i]);
  size_t colon = 0, topicLength = 0;
  if (CheckFullTopicName(*full, &colon, &topicLength) == FullNameCheck::kValid) return true;
  TESK_TRACE(StreamsClient, Error, "Invalid stream/topic name %s, unable to subscribe", names[i]);
  return false;
}

std::unique_ptr<TopicPattern> NewTopicPattern(const std::string &text) {
  auto pattern = std::make_unique<TopicPattern>(StrippedName(text));
  if (PrepareTopicPattern(pattern.get()) != 0) return nullptr;
  return pattern;
}

}  // namespace tesk
