// The status of a call whose reply message arrived.
#pragma once

#include <string_view>

#include <google/protobuf/message_lite.h>

#include "platform/error_numbers.h"

namespace tesk {

// Status of a call whose reply does not parse.
constexpr int kUnparsableReplyStatus = kReplyUnparsable;

// Parses a decoded reply message into `reply`: 0, or
// kUnparsableReplyStatus (never 0) when the bytes are no such message.
int ParseReplyMessage(std::string_view message, google::protobuf::MessageLite *reply);

}  // namespace tesk
