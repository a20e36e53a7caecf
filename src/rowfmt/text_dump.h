// Appending formatted text to the fixed buffer of a document dump.
#pragma once

#include <cstdint>

namespace tesk {

// Formats at *offset and moves it past the text (never beyond size - 1).
void DumpAppend(char *buffer, uint32_t size, uint32_t *offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace tesk
