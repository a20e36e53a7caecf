// Printable, bounded log text for arbitrary bytes (row keys, column names,
// binary values): printable ASCII other than the backslash is kept, every
// other byte becomes "\xNN". The result is always terminated; an escape is
// never cut in half.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesk {

// A null pointer or an empty input gives "(nil)". Returns `destination`.
char *EscapeBytesForLog(const void *bytes, size_t length, char *destination,
                        size_t destination_size);
char *EscapeSliceForLog(std::string_view slice, char *destination, size_t destination_size);
// The same as a text of at most 128 characters.
std::string SliceForLog(std::string_view slice);

}  // namespace tesk
