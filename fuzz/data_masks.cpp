// Document field values through the built-in data masks: the mask id and
// value type from the front of the input, the value after them, masked
// into an output buffer of a capacity also taken from the input. A mask
// may only write inside the buffer and must report the length it needs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "table/mask/data_masks.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput input(data, size);
  const int64_t id = input.Byte() % 9;
  const int type = input.Byte() % 19;
  const uint32_t capacity = input.Uint16() % 256;
  std::string value = input.Rest();
  const tesk::DataMaskInfo *info = nullptr;
  if (tesk::DataMaskLookupById(id, &info) != 0) return 0;
  tesk::DataMaskValue in;
  const bool bytesType = type == tesk::kMaskTypeString || type == tesk::kMaskTypeBinary;
  if (bytesType) {
    in.slot.bytes = value.empty() ? nullptr : value.data();
    in.length = static_cast<uint32_t>(value.size());
  } else {
    in.slot.b8 = 0;
    std::memcpy(&in.slot.b8, value.data(), value.size() < 8 ? value.size() : 8);
  }
  // A guard byte behind the buffer must stay untouched.
  std::vector<uint8_t> buffer(capacity + 1, 0xa5);
  tesk::DataMaskValue out;
  out.slot.bytes = buffer.data();
  out.length = capacity;
  const int result = info->mask(type, &in, &out);
  Check(result == 0 || result == 22 || result == 28 || result == -1);
  Check(buffer[capacity] == 0xa5);
  if (result == 0 && bytesType) Check(out.length <= capacity);
  // Asked for the length only, the mask says what it needs.
  tesk::DataMaskValue lengthOnly;
  lengthOnly.slot.bytes = nullptr;
  if (bytesType && info->mask(type, &in, &lengthOnly) == 0 && result == 28) {
    Check(lengthOnly.length > capacity);
  }
  return 0;
}
