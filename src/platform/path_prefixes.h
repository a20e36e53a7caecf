// The prefix of file-id paths, "/.tesk::fid::" followed by
// "<container>.<inode>.<uniquifier>".
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

extern const char kFidPathPrefix[];

// Length of kFidPathPrefix (13), computed at load.
size_t FidPathPrefixLength();

struct FidPath {
  uint32_t cid;
  uint32_t cinum;
  uint32_t uniq;
};

// A path is a file-id path when it is longer than the prefix, begins with it
// and the rest reads as three dot-separated numbers.
bool ParseFidPath(const char *path, FidPath *fid);

}  // namespace tesk
