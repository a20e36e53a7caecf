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

// Result of a create reply. Status 17 counts as success only when the
// request was resent and the existing file is that earlier try's: empty,
// owned by the caller, both of its time stamps equal to the stamp sent. A
// created directory fails with EISDIR; a success without `child` and
// `postchildattr` fails with EINVAL.
int ReadCreateReply(const fs::CreateResponse &reply, const CreateAttempt &attempt);
// The same for a device node, which has no directory check.
int ReadCreateDevReply(const fs::CreateDevResponse &reply, const CreateAttempt &attempt);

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
