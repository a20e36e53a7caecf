// A walk over the fields of a protocol-buffer message, for the simulated
// servers that read nested and repeated fields with their own small code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tesk {
namespace testcluster {

struct WireField {
  uint32_t number = 0;
  uint32_t wireType = 0;  // 0 varint, 1 fixed64, 2 bytes, 5 fixed32
  uint64_t value = 0;     // varint and fixed values
  std::string_view bytes; // length-delimited values
};

// Calls `visit` for every field in order; false when the message is broken.
bool WalkFields(std::string_view message, const std::function<void(const WireField &)> &visit);

// Appends a length-delimited field.
void WriteBytesField(uint32_t field, std::string_view bytes, std::string *out);

}  // namespace testcluster
}  // namespace tesk
