/*
 * Formats into a fixed-size buffer, reporting zero size, format errors and cut text alike as -1.
 */
#include "platform/bounded_format.h"

#include <cstdarg>
#include <cstdio>

namespace tesk {

int FormatBounded(char *buffer, size_t size, const char *format, ...) {
  if (size == 0) return -1;
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (length < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // Eight characters need nine bytes because of the terminator.
  return static_cast<size_t>(length) < size ? length : -1;
}

}  // namespace tesk
