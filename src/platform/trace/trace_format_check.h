// Checks a format text that comes from outside the process (a tool's format
// file) against the arguments a record carries, before it is used: every
// conversion must read an argument of its kind; "%n", "*" widths and
// floating-point conversions are refused.
#pragma once

#include <cstdint>

namespace tesk {

// Whether `format` may be applied to the arguments of a record with this
// type code, string count and number count.
bool TraceFormatFitsRecord(const char *format, uint8_t typeCode, uint32_t strings,
                           uint32_t numbers);

}  // namespace tesk
