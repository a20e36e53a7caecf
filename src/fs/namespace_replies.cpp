/*
 * Turns server replies into values the callers can act on: sizes in bytes, a verdict on whether an
 * existing file came from an earlier try, and a result for directory creation.
 */
#include "fs/namespace_replies.h"

#include <cerrno>
#include <cstdint>

namespace tesk {

namespace {

bool SameTime(const fs::FileTimeMsg &a, const fs::FileTimeMsg &b) {
  return a.seconds() == b.seconds() && a.tenthmillis() == b.tenthmillis();
}

}  // namespace

uint64_t ServerUnitsToBytes(uint64_t units) {
  // Dividing first avoids the overflow: 2^51 units would be 2^64 bytes and wrap to 0, so they give
  // UINT64_MAX.
  if (units > UINT64_MAX / kServerSizeUnit) return UINT64_MAX;
  return units * kServerSizeUnit;
}

uint64_t ContainerSizeBytes(const fs::ContainerStatResponse &reply) {
  return reply.status() == 0 ? ServerUnitsToBytes(reply.size()) : 0;
}

bool IsOwnEarlierCreate(const fs::AttrMsg &existing, const CreateAttempt &attempt) {
  // has_uid() matters because an unset uid reads as 0 and would match a request sent for uid 0.
  return attempt.resent && existing.has_uid() && existing.uid() == attempt.uid &&
         existing.filesize() == 0 && SameTime(existing.atime(), attempt.stamped) &&
         SameTime(existing.mtime(), attempt.stamped);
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
