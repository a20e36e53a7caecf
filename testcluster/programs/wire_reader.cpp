#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

bool ReadVarint(const std::string &bytes, size_t *at, uint64_t *value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64 && *at < bytes.size(); shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(bytes[(*at)++]);
    result |= uint64_t(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

void WriteVarint(uint64_t value, std::string *out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

}  // namespace

bool ReadVarintField(const std::string &message, uint32_t field, uint64_t *value) {
  size_t at = 0;
  while (at < message.size()) {
    uint64_t tag = 0;
    if (!ReadVarint(message, &at, &tag)) return false;
    uint64_t scratch = 0;
    switch (tag & 7) {
      case 0:
        if (!ReadVarint(message, &at, &scratch)) return false;
        if ((tag >> 3) == field) {
          *value = scratch;
          return true;
        }
        break;
      case 1:
        at += 8;
        break;
      case 2:
        if (!ReadVarint(message, &at, &scratch) || scratch > message.size() - at) return false;
        at += scratch;
        break;
      case 5:
        at += 4;
        break;
      default:
        return false;
    }
  }
  return false;
}

void WriteVarintField(uint32_t field, uint64_t value, std::string *out) {
  WriteVarint(uint64_t(field) << 3, out);
  WriteVarint(value, out);
}

std::string StatusOnly(int32_t status) {
  std::string message;
  WriteVarintField(1, static_cast<uint64_t>(static_cast<int64_t>(status)), &message);
  return message;
}

}  // namespace testcluster
}  // namespace tesk
