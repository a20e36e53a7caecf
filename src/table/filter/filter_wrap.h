// table/filter: filters and comparators as they travel to the table server:
// their type ids and the carrier messages that wrap them. Uses no other
// table folder.
//
// Wrapping of a filter or comparator message into its carrier: the type id
// in eight hexadecimal digits and the serialized message.
#pragma once

#include <cstdint>

#include <google/protobuf/message_lite.h>

#include "dbfilters.pb.h"

namespace tesk {

fs::FilterMsg WrapFilter(uint32_t type_id,
                         const google::protobuf::MessageLite &filter);

fs::ComparatorProto WrapComparator(
    uint32_t type_id, const google::protobuf::MessageLite &comparator);

}  // namespace tesk
