/*
 * Copies bytes into the caller's buffer as log text, stopping before the first character or escape
 * that would not fit along with the terminator.
 */
#include "platform/log_escape.h"

#include <algorithm>
#include <cstring>

namespace tesk {

char *EscapeBytesForLog(const void *bytes, size_t length, char *destination,
                        size_t destination_size) {
  if (destination_size == 0) return destination;
  if (bytes == nullptr || length == 0) {
    static const char kNil[] = "(nil)";
    // A short buffer cuts this text too: size 4 gives "(ni".
    const size_t n = std::min(sizeof(kNil) - 1, destination_size - 1);
    std::memcpy(destination, kNil, n);
    destination[n] = '\0';
    return destination;
  }
  static const char kHex[] = "0123456789abcdef";
  const auto *in = static_cast<const unsigned char *>(bytes);
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = in[i];
    const size_t room = destination_size - out;
    if (c >= 0x20 && c <= 0x7e && c != '\\') {
      if (room < 2) break;
      destination[out++] = static_cast<char>(c);
    } else {
      // Four characters plus the terminator. With size 5, 'a' followed by 0x0a leaves room 4, so
      // the output ends as "a"; size 6 gives "a\x0a".
      if (room < 5) break;
      destination[out++] = '\\';
      destination[out++] = 'x';
      destination[out++] = kHex[c >> 4];
      destination[out++] = kHex[c & 0xf];
    }
  }
  destination[out] = '\0';
  return destination;
}

char *EscapeSliceForLog(std::string_view slice, char *destination, size_t destination_size) {
  return EscapeBytesForLog(slice.data(), slice.size(), destination, destination_size);
}

std::string SliceForLog(std::string_view slice) {
  // 128 characters plus the terminator.
  char shown[129];
  return EscapeSliceForLog(slice, shown, sizeof shown);
}

}  // namespace tesk
