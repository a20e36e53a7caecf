// The few protocol-buffer wire rules the test programs need to read and
// write their own small messages, kept apart from the library's codecs.
#pragma once

#include <cstdint>
#include <string>

namespace tesk {
namespace testcluster {

// The first varint field `field` of `message`; false when absent or broken.
bool ReadVarintField(const std::string &message, uint32_t field, uint64_t *value);
// Appends field `field` as a varint.
void WriteVarintField(uint32_t field, uint64_t value, std::string *out);
// A reply that holds only its status (field 1, an int32).
std::string StatusOnly(int32_t status);

}  // namespace testcluster
}  // namespace tesk
