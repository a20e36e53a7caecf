/*
 * Writes integers to a VecWriter or string and reads them back byte by byte, so the result does
 * not depend on the host's byte order or on alignment. The readers take no end pointer, which
 * leaves it to the caller to have enough bytes there.
 */
#include "bulkload/blocks/coding.h"

#include "platform/check.h"

namespace tesk {
namespace bulkload {

void PutFixed16(VecWriter *w, uint16_t value) {
  const unsigned char b[2] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8)};
  w->Append(b, 2);
}

void PutFixed32(VecWriter *w, uint32_t value) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  w->Append(b, 4);
}

void PutFixed32(std::string *s, uint32_t value) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(value >> (8 * i)));
}

// 300 becomes 0xAC 0x02: the low 7 bits, 0x2C, with the high bit set, then 300 >> 7 = 2. The
// buffer needs room for up to kMaxVarint32Bytes.
char *EncodeVarint32(char *buffer, uint32_t value) {
  unsigned char *p = reinterpret_cast<unsigned char *>(buffer);
  while (value >= 0x80) {
    *p++ = static_cast<unsigned char>(value | 0x80);
    value >>= 7;
  }
  *p++ = static_cast<unsigned char>(value);
  return reinterpret_cast<char *>(p);
}

void PutVarint32(VecWriter *w, uint32_t value) {
  char buffer[kMaxVarint32Bytes];
  w->Append(buffer, static_cast<size_t>(EncodeVarint32(buffer, value) - buffer));
}

const char *GetVarint32(const char *p, uint32_t *value) {
  uint32_t result = 0;
  // The shifts are 0, 7, 14, 21 and 28, so a fifth byte adds only its low 4 bits to the result.
  for (int shift = 0; shift < 7 * kMaxVarint32Bytes; shift += 7) {
    const uint32_t byte = static_cast<unsigned char>(*p++);
    result |= (byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return p;
    }
  }
  TESK_CHECK_TEXT(false, "0");
  return nullptr;
}

uint32_t DecodeFixed32(const char *p) {
  // Read as unsigned, since a signed char of 0x80 or more would extend its sign over the higher
  // bytes.
  const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint16_t DecodeFixed16(const char *p) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

}  // namespace bulkload
}  // namespace tesk
