#include "fs/namespace_replies.h"

#include <cerrno>
#include <cstdint>

namespace tesk {

namespace {

bool SameTime(const fs::FileTimeMsg &a, const fs::FileTimeMsg &b) {
  return a.seconds() == b.seconds() && a.tenthmillis() == b.tenthmillis();
}

// Whether the existing file named in a reply of status 17 is the one that an
// earlier try of this very call created. A call sent once made no earlier
// try, and a file of another owner is never ours, whatever its times.
bool IsOwnEarlierCreate(const fs::AttrMsg &attr, const CreateAttempt &attempt) {
  return attempt.resent && attr.has_uid() && attr.uid() == attempt.uid &&
         attr.filesize() == 0 && attr.has_atime() && attr.has_mtime() &&
         SameTime(attr.atime(), attempt.stamped) && SameTime(attr.mtime(), attempt.stamped);
}

template <typename Reply>
int ReadCreateLike(const Reply &reply, const CreateAttempt &attempt, bool refuseDirectory) {
  const int status = reply.status();
  if (status != 0 && status != EEXIST) return status;
  if (refuseDirectory && reply.has_postchildattr() &&
      reply.postchildattr().type() == fs::FTDirectory) {
    return EISDIR;
  }
  if (status == EEXIST &&
      !(reply.has_postchildattr() && IsOwnEarlierCreate(reply.postchildattr(), attempt))) {
    return EEXIST;
  }
  if (!reply.has_child() || !reply.has_postchildattr()) return EINVAL;
  return 0;
}

}  // namespace

uint64_t ServerUnitsToBytes(uint64_t units) {
  if (units > UINT64_MAX / kServerSizeUnit) return UINT64_MAX;
  return units * kServerSizeUnit;
}

uint64_t ContainerSizeBytes(const fs::ContainerStatResponse &reply) {
  return reply.status() == 0 ? ServerUnitsToBytes(reply.size()) : 0;
}

int ReadCreateReply(const fs::CreateResponse &reply, const CreateAttempt &attempt) {
  return ReadCreateLike(reply, attempt, true);
}

int ReadCreateDevReply(const fs::CreateDevResponse &reply, const CreateAttempt &attempt) {
  return ReadCreateLike(reply, attempt, false);
}

MkdirReading ReadMkdirReply(const fs::MkdirResponse &reply) {
  const MkdirReading invalid{MkdirResult::kFailed, EINVAL};
  if (reply.status() == 0) {
    return reply.has_child() ? MkdirReading{MkdirResult::kCreated, 0} : invalid;
  }
  if (reply.status() != EEXIST) return {MkdirResult::kFailed, reply.status()};
  if (!reply.has_child() || !reply.has_postchildattr()) return invalid;
  switch (reply.postchildattr().type()) {
    case fs::FTDirectory:
      return {MkdirResult::kExistingDirectory, 0};
    case fs::FTSymlink:
      return {MkdirResult::kExistingSymlink, 0};
    case fs::FTVolLink:
      return {MkdirResult::kExistingVolumeLink, 0};
    default:
      return invalid;
  }
}

}  // namespace tesk
