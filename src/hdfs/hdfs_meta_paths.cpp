/*
 * Prepares a path for the metadata calls and holds a relative one, once joined to the working
 * directory, to at most 4095 bytes.
 */
#include <cerrno>
#include <cstring>

#include "hdfs/hdfs_meta.h"
#include "hdfs/working_directory.h"

namespace tesk {

int PrepareMetaPath(const char *path, std::string *out) {
  if (PreparePath(path, out) != 0) return -1;
  const char *stripped = StripUriPrefix(path);
  if (stripped[0] != '/' &&
      WorkingDirectory().size() + 1 + std::strlen(stripped) >= kHdfsPathBuffer) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

}  // namespace tesk
