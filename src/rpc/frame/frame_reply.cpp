/*
 * Parses a reply message into a call status, testing the size first because protobuf takes the
 * length as an int.
 */
#include "rpc/frame/frame_reply.h"

#include <climits>

namespace tesk {

int ParseReplyMessage(std::string_view message, google::protobuf::MessageLite *reply) {
  if (message.size() > size_t(INT_MAX) ||
      !reply->ParseFromArray(message.data(), int(message.size()))) {
    return kUnparsableReplyStatus;
  }
  return 0;
}

}  // namespace tesk
