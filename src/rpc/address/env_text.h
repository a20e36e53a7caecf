// Preparation of the address lists read from the environment.
#pragma once

#include <cstddef>

namespace tesk {

// Room for one environment value; longer values are cut to 511 characters.
constexpr size_t kEnvTextSize = 512;

// Copies `text` into `buffer` (cut to kEnvTextSize - 1 characters) without
// any white-space character; a null text gives an empty one.
void CopyWithoutSpaces(const char *text, char (&buffer)[kEnvTextSize]);

}  // namespace tesk
