#include "platform/bounded_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tesk {
namespace {

// Full length of the formatted text, or -1 for a format error.
int FormattedLength(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return length;
}

}  // namespace

int _snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = FormattedLength(format, args);
  int result = -1;
  if (length >= 0) {
    size_t needed = static_cast<size_t>(length);
    if (needed < size) {
      std::vsnprintf(buffer, size, format, args);
      result = length;
    } else if (size > 0) {
      // Fill the whole buffer, leaving out the terminating zero.
      std::string text(needed + 1, '\0');
      std::vsnprintf(&text[0], text.size(), format, args);
      std::memcpy(buffer, text.data(), size);
      result = needed == size ? length : -1;
    } else {
      result = needed == 0 ? 0 : -1;
    }
  }
  va_end(args);
  return result;
}

int FormatTextV(char *buffer, size_t size, const char *format, va_list args) {
  if (size == 0) return -1;
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  if (length < 0) {
    buffer[0] = '\0';
    return -1;
  }
  return static_cast<size_t>(length) < size ? length : -1;
}

int FormatText(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatTextV(buffer, size, format, args);
  va_end(args);
  return result;
}

int FormatPath(char *buffer, size_t size, const char *format, ...) {
  if (size == 0) return EINVAL;
  va_list args;
  va_start(args, format);
  int result = FormatTextV(buffer, size, format, args);
  va_end(args);
  if (result < 0) {
    buffer[0] = '\0';
    return ENAMETOOLONG;
  }
  return 0;
}

}  // namespace tesk
