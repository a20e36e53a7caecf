// Rules for filling path-walk requests and reading their replies, and for
// handing a symbolic link's target to a caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fileserver.pb.h"

namespace tesk {

// Symbolic links, and separately volume links, followed in one resolution;
// meeting one more fails the resolution with ELOOP.
constexpr int kMaxLinksPerResolution = 31;

// The components of `path` in order: split at every "/", empty components
// skipped. A path without any component is the single component ".".
std::vector<std::string> SplitPathComponents(std::string_view path);

// What the client does next with a path-walk reply.
enum class WalkOutcome {
  kFailed,              // `status` is the error (EINVAL when the reply had 0)
  kDone,                // last result names the file
  kFollowSymlink,       // last result is a symbolic link
  kFollowVolumeLink,    // last result is a volume link
  kContinueInContainer, // resend the rest from the last result's node
  kStopAtBucket,        // last result is an object-store bucket
};

struct WalkReading {
  WalkOutcome outcome = WalkOutcome::kFailed;
  int status = 0;  // error number when outcome is kFailed, else 0
};

// Reads a path-walk reply. A non-zero `status` is the error; an outcome
// outside the enumeration (kept among the unknown fields), WalkAbortedOnError,
// or a reply with no result to act on fails with EINVAL; a reply without an
// outcome reads as WalkDone.
WalkReading ReadPathWalkReply(const fs::PathWalkPlusResponse &reply);

// Copies a link target into a caller's buffer of `room` bytes, cut to
// room - 1 bytes and always terminated; returns the bytes copied without the
// terminator. Nothing is written when `room` is 0.
size_t CopyLinkTarget(std::string_view target, char *buffer, size_t room);

}  // namespace tesk
