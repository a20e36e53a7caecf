#include "table/filter/comparators.h"

#include "table/filter/filter_type_ids.h"

namespace tesk {

namespace {

// Each kind's message with field 1 holding the value.
fs::BinaryComparatorProto BinaryMessage(const char *bytes, uint64_t length) {
  fs::BinaryComparatorProto message;
  message.set_value(bytes, static_cast<size_t>(length));
  return message;
}

fs::BinaryPrefixComparatorProto BinaryPrefixMessage(const char *bytes, uint64_t length) {
  fs::BinaryPrefixComparatorProto message;
  message.set_value(bytes, static_cast<size_t>(length));
  return message;
}

fs::RegexStringComparatorProto RegexStringMessage(const char *bytes, uint64_t length) {
  fs::RegexStringComparatorProto message;
  message.set_pattern(bytes, static_cast<size_t>(length));
  return message;
}

fs::SubstringComparatorProto SubstringMessage(const char *bytes, uint64_t length) {
  fs::SubstringComparatorProto message;
  message.set_substring(bytes, static_cast<size_t>(length));
  return message;
}

}  // namespace

Comparator::Comparator(uint32_t id, const google::protobuf::MessageLite &message)
    : typeId(id), serializedLength(static_cast<uint32_t>(message.ByteSizeLong())) {
  serialized.reset(new uint8_t[serializedLength]);
  message.SerializeToArray(serialized.get(), static_cast<int>(serializedLength));
}

BinaryComparator::BinaryComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kBinaryComparator, BinaryMessage(bytes, length)) {}

BinaryPrefixComparator::BinaryPrefixComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kBinaryPrefixComparator, BinaryPrefixMessage(bytes, length)) {}

RegexStringComparator::RegexStringComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kRegexStringComparator, RegexStringMessage(bytes, length)) {}

SubstringComparator::SubstringComparator(const char *bytes, uint64_t length)
    : ValueComparator(filter_type::kSubstringComparator, SubstringMessage(bytes, length)) {}

}  // namespace tesk
