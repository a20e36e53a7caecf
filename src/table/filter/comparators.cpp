#include "table/filter/comparators.h"

#include <string>

#include "table/filter/filter_type_ids.h"

namespace tesk {

namespace {

// A kind's message with `field` (its field 1) holding the value.
template <typename Proto, std::string *(Proto::*field)()>
Proto ValueMessage(const char *bytes, uint64_t length) {
  Proto message;
  (message.*field)()->assign(bytes, static_cast<size_t>(length));
  return message;
}

}  // namespace

Comparator::Comparator(uint32_t id, const google::protobuf::MessageLite &message)
    : typeId(id), serializedLength(static_cast<uint32_t>(message.ByteSizeLong())) {
  serialized.reset(new uint8_t[serializedLength]);
  message.SerializeToArray(serialized.get(), static_cast<int>(serializedLength));
}

using fs::BinaryComparatorProto;
using fs::BinaryPrefixComparatorProto;
using fs::RegexStringComparatorProto;
using fs::SubstringComparatorProto;

BinaryComparator::BinaryComparator(const char *bytes, uint64_t length)
    : ValueComparator(
          filter_type::kBinaryComparator,
          ValueMessage<BinaryComparatorProto, &BinaryComparatorProto::mutable_value>(bytes,
                                                                                    length)) {}

BinaryPrefixComparator::BinaryPrefixComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kBinaryPrefixComparator,
                      ValueMessage<BinaryPrefixComparatorProto,
                                   &BinaryPrefixComparatorProto::mutable_value>(bytes, length)) {}

RegexStringComparator::RegexStringComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kRegexStringComparator,
                      ValueMessage<RegexStringComparatorProto,
                                   &RegexStringComparatorProto::mutable_pattern>(bytes, length)) {}

SubstringComparator::SubstringComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kSubstringComparator,
                      ValueMessage<SubstringComparatorProto,
                                   &SubstringComparatorProto::mutable_substring>(bytes, length)) {}

}  // namespace tesk
