#include "fs/ops/file_type_name.h"

namespace tesk {

const char *FileTypeName(int32_t type) {
  switch (type) {
    case 1: return "regular file";
    case 2: return "directory";
    case 3: return "symbolic link";
    case 4: return "volume link";
    case 5: return "kvstore file";
    default: return "unknown";
  }
}

}  // namespace tesk
