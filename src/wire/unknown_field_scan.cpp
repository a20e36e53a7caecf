#include "wire/unknown_field_scan.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace tesk {

bool UnknownFieldsHold(const std::string &unknown, int fieldNumber) {
  using google::protobuf::internal::WireFormatLite;
  google::protobuf::io::CodedInputStream input(
      reinterpret_cast<const uint8_t *>(unknown.data()), int(unknown.size()));
  for (;;) {
    const uint32_t tag = input.ReadTag();
    if (tag == 0) return false;
    if (WireFormatLite::GetTagFieldNumber(tag) == fieldNumber) return true;
    if (!WireFormatLite::SkipField(&input, tag)) return false;
  }
}

}  // namespace tesk
