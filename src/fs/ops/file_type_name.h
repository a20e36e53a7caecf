// The names of file types in the messages of the namespace operations.
#pragma once

#include <cstdint>

namespace tesk {

// "regular file", "directory", "symbolic link", "volume link",
// "kvstore file" (FileType 1 to 5), else "unknown".
const char *FileTypeName(int32_t type);

}  // namespace tesk
