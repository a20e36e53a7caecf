// Reading the replies of create, device-node and directory creation, and
// the sizes that replies give in units of 8 KiB.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"

namespace tesk {

constexpr uint64_t kServerSizeUnit = 8192;

// `units` of 8 KiB in bytes, saturated instead of wrapping.
uint64_t ServerUnitsToBytes(uint64_t units);

// Size of a container from its statistics reply: 0 unless the status is 0.
uint64_t ContainerSizeBytes(const fs::ContainerStatResponse &reply);

// One create call as its replies are read: the time its request stamped,
// whether the request went out more than once (an earlier try whose reply
// was lost may have created the file) and the uid it was sent for.
struct CreateAttempt {
  fs::FileTimeMsg stamped;
  bool resent = false;
  uint32_t uid = 0;
};

// Whether the existing file that a create met (status 17) is the one an
// earlier try of the same call made: empty, and both of its times equal,
// to the hundred microseconds, to the time the request stamped. A call
// sent once made no earlier try, and a file of another owner is never the
// caller's, whatever its times.
bool IsOwnEarlierCreate(const fs::AttrMsg &existing, const CreateAttempt &attempt);

// What a directory-creation reply says.
enum class MkdirResult {
  kFailed,           // `status` holds the error
  kCreated,          // `child` is the new directory
  kExistingDirectory,
  kExistingSymlink,
  kExistingVolumeLink,
};

struct MkdirReading {
  MkdirResult result = MkdirResult::kFailed;
  int status = 0;
};

// Status 0 needs `child` (else EINVAL). Status 17 describes the entry that
// has the name: a directory, symbolic link or volume link, with `child` and
// `postchildattr` present; anything else fails with EINVAL.
MkdirReading ReadMkdirReply(const fs::MkdirResponse &reply);

}  // namespace tesk
