/*
 * Turns fresh UUID bytes into a 64-bit number or text; both generators draw from CreateUuidBytes.
 */
#include "platform/uuid.h"

#include <cstdio>
#include <cstring>

namespace tesk {

uint64_t GenerateRandomId64() {
  uint8_t bytes[kUuidBytes];
  CreateUuidBytes(bytes);
  uint64_t id;
  // The copy avoids an unaligned read; the number's value depends on the machine's byte order.
  std::memcpy(&id, bytes, sizeof(id));
  return id;
}

char *FormatUuidString(const uint8_t bytes[kUuidBytes], char *buffer) {
  const uint8_t *b = bytes;
  // The 36 characters and the terminating zero take 37 of the 40 bytes.
  std::snprintf(buffer, kUuidStringBufferSize,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-"
                "%02X%02X%02X%02X%02X%02X",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  return buffer;
}

char *GenerateUuidString(char *buffer) {
  uint8_t bytes[kUuidBytes];
  CreateUuidBytes(bytes);
  return FormatUuidString(bytes, buffer);
}

}  // namespace tesk
