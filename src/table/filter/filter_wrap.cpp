#include "table/filter/filter_wrap.h"

#include "table/filter/filter_type_ids.h"

namespace tesk {

fs::FilterMsg WrapFilter(uint32_t type_id,
                         const google::protobuf::MessageLite &filter) {
  fs::FilterMsg msg;
  msg.set_filtertype(FormatFilterTypeId(type_id));
  // Set even when empty: a field-less filter still carries its body.
  filter.SerializeToString(msg.mutable_serializedfilter());
  return msg;
}

fs::ComparatorProto WrapComparator(
    uint32_t type_id, const google::protobuf::MessageLite &comparator) {
  fs::ComparatorProto msg;
  msg.set_comparatortype(FormatFilterTypeId(type_id));
  comparator.SerializeToString(msg.mutable_serializedcomparator());
  return msg;
}

}  // namespace tesk
