// Formatting into fixed-size text buffers.
#pragma once

#include <cstddef>

namespace tesk {

// Formats into `buffer` of `size` bytes. Returns the text's length when the
// whole text and its terminating zero fit; otherwise returns -1, leaving the
// cut text terminated. Nothing is written when `size` is 0.
int FormatBounded(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace tesk
