// table/filter: filters and comparators as they travel to the table server:
// their type ids and the carrier messages that wrap them, and the filter
// language that builds them from text (filter_string_parser.h: the parser;
// filter_call.h: one filter call; leaf_filters.h and composite_filters.h:
// the filter objects; filter_arguments.h: argument converters and
// comparators). Uses platform (trace, error texts) and no other table
// folder.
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
