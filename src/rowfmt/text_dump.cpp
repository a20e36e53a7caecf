/*
 * Appends formatted text at a moving offset; text that does not fit is cut, leaving the offset on
 * the terminating zero.
 */
#include "rowfmt/text_dump.h"

#include <cstdarg>
#include <cstdio>

namespace tesk {

void DumpAppend(char *buffer, uint32_t size, uint32_t *offset, const char *format, ...) {
  if (*offset >= size) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer + *offset, size - *offset, format, args);
  va_end(args);
  if (n <= 0) return;
  uint32_t end = *offset + static_cast<uint32_t>(n);
  *offset = end < size ? end : size - 1;
}

}  // namespace tesk
