// The status field of a server's reply, found from the program and the
// procedure that produced it.
#pragma once

#include <cstdint>

#include <google/protobuf/message_lite.h>

namespace tesk {

// The reply's status; 22 for a (program, procedure) whose reply this table
// does not know, -1 for a table scan without a reply object.
int32_t ReplyStatusOf(uint16_t program, uint16_t procedure,
                      const google::protobuf::MessageLite *reply);

}  // namespace tesk
