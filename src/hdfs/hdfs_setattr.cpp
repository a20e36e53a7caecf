// Mode, owner and times: hdfsChmod, hdfsChown and hdfsUtime, and the one
// worker that resolves the path and sends the attribute change.
#include <cerrno>
#include <limits>

#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_meta.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The checks every entry point runs before its own argument check.
HdfsClient *CheckFsAndPath(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return nullptr;
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "NULL or Invalid path");
    errno = EINVAL;
    return nullptr;
  }
  return parts;
}

// Prepares the path and runs the worker: 0, or -1 with errno.
int RunSetattr(HdfsClient *parts, const char *path, uint32_t mask, int32_t uid, int32_t gid,
               uint64_t mtimeMs, uint64_t atimeMs, int32_t mode) {
  std::string prepared;
  if (PreparePath(path, &prepared) != 0) return -1;
  HdfsClientUse use(parts);
  CallClient client(parts);
  if (const int err = LibhdfsSetattr(client, prepared, mask, uid, gid, mtimeMs, atimeMs, mode)) {
    errno = err;
    return -1;
  }
  return 0;
}

// Seconds to milliseconds: -1 and 0 mean no change (0); another negative
// time, or one past the wire's 32-bit seconds, is refused.
bool SecondsToMs(tTime seconds, uint64_t *ms) {
  if (seconds == -1 || seconds == 0) return *ms = 0, true;
  if (seconds < 0 || static_cast<uint64_t>(seconds) > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  *ms = static_cast<uint64_t>(seconds) * 1000;
  return true;
}

}  // namespace

int LibhdfsSetattr(CallClient &client, const std::string &path, uint32_t mask, int32_t uid,
                   int32_t gid, uint64_t mtimeMs, uint64_t atimeMs, int32_t mode) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs setattr -- %s", path.c_str());
  TESK_TRACE(LibHdfsApiSupport, Debug, "setattr: File %s, uid %d gid %d mask %d mode %o",
             path.c_str(), uid, gid, mask, mode);
  SetattrChange change;
  if (mask & kSetUid) change.uid = static_cast<uint32_t>(uid);
  if (mask & kSetGid) change.gid = static_cast<uint32_t>(gid);
  if (mask & kSetMtime) change.mtimeMs = static_cast<int64_t>(mtimeMs);
  if (mask & kSetAtime) change.atimeMs = static_cast<int64_t>(atimeMs);
  if (mask & kSetMode) change.mode = static_cast<uint32_t>(mode);
  // chmod changes the target of a symbolic link, chown and utime the link.
  const bool followLast = mode != -1;
  bool retried = false;
  int result = 0;
  for (;;) {
    std::string trail;
    PlainFid fid;
    int err = client->Ops().Lookupfid(path, &fid, nullptr, followLast, nullptr, &trail);
    if (err == kOtherCluster) {
      if ((result = client.Follow(&trail)) != 0) break;
      continue;
    }
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "setattr: File %s, LookupFid rpc error = %lld",
                 path.c_str(), static_cast<long long>(err));
      result = err;
      break;
    }
    err = client->Ops().Setattr(fid, change, true, nullptr, false);
    if (err == 0) {
      // New owners or modes change what lookups below the path may
      // answer: none of it is served from the path cache any more.
      if (mask & (kSetUid | kSetGid | kSetMode)) client->Ops().ForgetPath(path);
      result = 0;
      break;
    }
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      client->Ops().caches().DeleteFidCache(path);
      continue;
    }
    TESK_TRACE(LibHdfsApiSupport, Error, "setattr failed for file %s, %s(%lld)", path.c_str(),
               ErrorText(err), static_cast<long long>(err));
    result = err;
    break;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs setattr -- %s", path.c_str());
  return result;
}

int ChownByIds(hdfsFS fs, const char *path, int32_t uid, int32_t gid) {
  HdfsClient *parts = CheckFsAndPath(fs, path);
  if (parts == nullptr) return -1;
  if (uid == -1 && gid == -1) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t mask = (uid != -1 ? kSetUid : 0) | (gid != -1 ? kSetGid : 0);
  return RunSetattr(parts, path, mask, uid, gid, 0, 0, -1);
}

int UtimeMillis(hdfsFS fs, const char *path, uint64_t mtimeMs, uint64_t atimeMs) {
  HdfsClient *parts = CheckFsAndPath(fs, path);
  if (parts == nullptr) return -1;
  constexpr uint64_t kMaxMs = uint64_t{std::numeric_limits<uint32_t>::max()} * 1000 + 999;
  if ((mtimeMs == 0 && atimeMs == 0) || mtimeMs > kMaxMs || atimeMs > kMaxMs) {
    errno = EINVAL;
    return -1;
  }
  const uint32_t mask = (mtimeMs != 0 ? kSetMtime : 0) | (atimeMs != 0 ? kSetAtime : 0);
  return RunSetattr(parts, path, mask, -1, -1, mtimeMs, atimeMs, -1);
}

}  // namespace tesk

using namespace tesk;

int hdfsChmod(hdfsFS fs, const char *path, short mode) {
  HdfsClient *parts = CheckFsAndPath(fs, path);
  if (parts == nullptr) return -1;
  // -1 stands for "no mode" inside the library: it cannot be sent.
  if (mode == -1) {
    errno = EINVAL;
    return -1;
  }
  return RunSetattr(parts, path, kSetMode, -1, -1, 0, 0, static_cast<int32_t>(mode));
}

int hdfsChown(hdfsFS fs, const char *path, const char *owner, const char *group) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  uint32_t uid = static_cast<uint32_t>(-1), gid = static_cast<uint32_t>(-1);
  if (parts->client->GetUidGidForNames(owner, group, &uid, &gid) != 0) return -1;
  return ChownByIds(fs, path, static_cast<int32_t>(uid), static_cast<int32_t>(gid));
}

int hdfsUtime(hdfsFS fs, const char *path, tTime mtime, tTime atime) {
  if (CheckFsAndPath(fs, path) == nullptr) return -1;
  uint64_t mtimeMs = 0, atimeMs = 0;
  if (!SecondsToMs(mtime, &mtimeMs) || !SecondsToMs(atime, &atimeMs)) {
    errno = EINVAL;
    return -1;
  }
  return UtimeMillis(fs, path, mtimeMs, atimeMs);
}
