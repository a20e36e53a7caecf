/*
 * Decodes a message front to back with one cursor, `at`, which the two readers move past what they
 * consume. WalkFields reads a tag, then the value its wire type calls for, and hands over one
 * WireField at a time. WriteBytesField is the opposite direction for length-delimited fields.
 */
#include "testcluster/programs/field_walk.h"

namespace tesk {
namespace testcluster {

namespace {

// Seven bits per byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150. Fails when the
// input ends early or a tenth byte still has its top bit set.
bool ReadVarint(std::string_view bytes, size_t *at, uint64_t *value) {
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

bool ReadFixed(std::string_view bytes, size_t *at, int width, uint64_t *value) {
  if (bytes.size() - *at < size_t(width)) return false;
  uint64_t result = 0;
  for (int i = 0; i < width; ++i) {
    result |= uint64_t(static_cast<uint8_t>(bytes[*at + i])) << (8 * i);
  }
  *at += width;
  *value = result;
  return true;
}

}  // namespace

bool WalkFields(std::string_view message, const std::function<void(const WireField &)> &visit) {
  size_t at = 0;
  while (at < message.size()) {
    uint64_t tag = 0;
    if (!ReadVarint(message, &at, &tag)) return false;
    WireField field;
    field.number = static_cast<uint32_t>(tag >> 3);
    field.wireType = static_cast<uint32_t>(tag & 7);
    switch (field.wireType) {
      case 0:
        if (!ReadVarint(message, &at, &field.value)) return false;
        break;
      case 1:
        if (!ReadFixed(message, &at, 8, &field.value)) return false;
        break;
      case 2: {
        uint64_t length = 0;
        // Compared with what is left, not added to `at`, so a huge length cannot wrap past the
        // test.
        if (!ReadVarint(message, &at, &length) || length > message.size() - at) return false;
        field.bytes = message.substr(at, length);
        at += length;
        break;
      }
      case 5:
        if (!ReadFixed(message, &at, 4, &field.value)) return false;
        break;
      default:
        return false;
    }
    if (field.number == 0) return false;
    // Fields ahead of a break have been visited by the time false is returned; `bytes` points into
    // `message`.
    visit(field);
  }
  return true;
}

void WriteBytesField(uint32_t field, std::string_view bytes, std::string *out) {
  // Tag with wire type 2, then the length, then the bytes.
  uint64_t tag = (uint64_t(field) << 3) | 2;
  std::string head;
  while (tag >= 0x80) {
    head.push_back(static_cast<char>((tag & 0x7f) | 0x80));
    tag >>= 7;
  }
  head.push_back(static_cast<char>(tag));
  uint64_t length = bytes.size();
  while (length >= 0x80) {
    head.push_back(static_cast<char>((length & 0x7f) | 0x80));
    length >>= 7;
  }
  head.push_back(static_cast<char>(length));
  out->append(head);
  out->append(bytes.data(), bytes.size());
}

}  // namespace testcluster
}  // namespace tesk
