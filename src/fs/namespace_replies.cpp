#include "fs/namespace_replies.h"

#include <cerrno>
#include <cstdint>

namespace tesk {

namespace {

bool SameTime(const fs::FileTimeMsg &a, const fs::FileTimeMsg &b) {
  return a.seconds() == b.seconds() && a.tenthmillis() == b.tenthmillis();
}

// Whether the existing file named in a reply of status 17 is the one that our
// own earlier attempt created.
bool IsOwnEarlierCreate(const fs::AttrMsg &attr, const fs::FileTimeMsg &stamped) {
  return attr.filesize() == 0 && attr.has_atime() && attr.has_mtime() &&
         SameTime(attr.atime(), stamped) && SameTime(attr.mtime(), stamped);
}

template <typename Reply>
int ReadCreateLike(const Reply &reply, const fs::FileTimeMsg &stamped,
                   bool refuseDirectory) {
  const int status = reply.status();
  if (status != 0 && status != EEXIST) return status;
  if (refuseDirectory && reply.has_postchildattr() &&
      reply.postchildattr().type() == fs::FTDirectory) {
    return EISDIR;
  }
  if (status == EEXIST &&
      !(reply.has_postchildattr() && IsOwnEarlierCreate(reply.postchildattr(), stamped))) {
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

int ReadCreateReply(const fs::CreateResponse &reply, const fs::FileTimeMsg &stamped) {
  return ReadCreateLike(reply, stamped, true);
}

int ReadCreateDevReply(const fs::CreateDevResponse &reply,
                       const fs::FileTimeMsg &stamped) {
  return ReadCreateLike(reply, stamped, false);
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
