/*
 * Turns a file type number into fixed text for messages; numbers outside the named cases give
 * "unknown", never null.
 */
#include "fs/ops/file_type_name.h"

#include "common.pb.h"

namespace tesk {

const char *FileTypeName(int32_t type) {
  switch (type) {
    case fs::FTRegular: return "regular file";
    case fs::FTDirectory: return "directory";
    case fs::FTSymlink: return "symbolic link";
    case fs::FTVolLink: return "volume link";
    case fs::FTKvstore: return "kvstore file";
    default: return "unknown";
  }
}

}  // namespace tesk
