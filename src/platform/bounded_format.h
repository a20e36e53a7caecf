// Formatting into fixed-size text buffers.
#pragma once

#include <cstdarg>
#include <cstddef>

// GCC (and mingw-w64) check formats as the GNU printf; clang knows only printf.
#if defined(__clang__)
#define TESK_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define TESK_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#endif

namespace tesk {

// The Windows runtime's bounded formatting, the same on every platform: a
// text shorter than `size` is terminated and its length returned; a text of
// exactly `size` characters is written without a terminating zero and its
// length returned; a longer text fills the buffer without a terminating zero
// and -1 is returned. Callers that need a string use FormatText instead.
int _snprintf(char *buffer, size_t size, const char *format, ...)
    TESK_PRINTF_FORMAT(3, 4);

// Formats into `buffer` and always terminates it (for size > 0). Returns the
// length of the text, or -1 when it did not fit and was cut.
int FormatText(char *buffer, size_t size, const char *format, ...)
    TESK_PRINTF_FORMAT(3, 4);
int FormatTextV(char *buffer, size_t size, const char *format, va_list args);

// Formats a path or file name, which must not be cut: returns 0, or
// ENAMETOOLONG (with an empty string in the buffer) when it does not fit,
// or EINVAL for a zero-sized buffer.
int FormatPath(char *buffer, size_t size, const char *format, ...)
    TESK_PRINTF_FORMAT(3, 4);

}  // namespace tesk
