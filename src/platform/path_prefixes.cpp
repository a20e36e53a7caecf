/*
 * Recognises file-id paths by their prefix and reads the numbers after it.
 */
#include "platform/path_prefixes.h"

#include <cstdio>
#include <cstring>

namespace tesk {

const char kFidPathPrefix[] = "/.tesk::fid::";

size_t FidPathPrefixLength() {
  static const size_t length = strlen(kFidPathPrefix);
  return length;
}

bool ParseFidPath(const char *path, FidPath *fid) {
  const size_t prefix_length = FidPathPrefixLength();
  if (!path || strlen(path) <= prefix_length ||
      strncmp(path, kFidPathPrefix, prefix_length) != 0)
    return false;
  // A failed match may already have written the leading numbers, so fid counts only when the
  // result is true.
  return sscanf(path + prefix_length, "%u.%u.%u", &fid->cid, &fid->cinum, &fid->uniq) == 3;
}

}  // namespace tesk
