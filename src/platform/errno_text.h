// Texts of error numbers, the library's own table, the same on every
// platform. Log lines print errors as "%s(%d)" with this text.
#pragma once

#include <cstdint>

namespace tesk {

// The static text of an error number (0 to 131, Linux numbering); "Unknown
// error" for any other number, negative ones included. Never allocates.
const char *ErrnoToString(int32_t error);

}  // namespace tesk
