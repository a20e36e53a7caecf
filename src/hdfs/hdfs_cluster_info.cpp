// Answers from the cluster as a whole or from the client behind a handle:
// capacity and used space, volume names, the block size of a path, and
// the libhdfs operations this system refuses.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "admin/container_admin.h"
#include "fs/client/cid_cache_locations.h"
#include "hdfs/hdfs_meta.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr tOffset kDefaultBlockSize = 268435456;

CidCache *CacheOf(HdfsClient *parts) {
  auto *locations = dynamic_cast<CidCacheLocations *>(parts->client->locations());
  return locations != nullptr ? &locations->cache() : nullptr;
}

// The capacity or the used space in bytes; -1 with errno set when the
// cluster's answer does not carry it (EIO) or the client has no location
// server to ask (EOPNOTSUPP).
tOffset ClusterSpace(hdfsFS fs, bool capacity) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  CidCache *cache = CacheOf(parts);
  if (cache == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Cluster space: this client has no location server to ask");
    errno = EOPNOTSUPP;
    return -1;
  }
  HdfsClientUse use(parts);
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  uint64_t value = kNone;
  cache->GetClusterCapacity(capacity ? &value : nullptr, capacity ? nullptr : &value);
  if (value == kNone || value > static_cast<uint64_t>(std::numeric_limits<tOffset>::max())) {
    TESK_TRACE(LibHdfsApi, Error, "Cluster space: the location server told no %s",
               capacity ? "capacity" : "used space");
    errno = EIO;
    return -1;
  }
  return static_cast<tOffset>(value);
}

void RefuseNotSupported(const char *message) {
  TESK_TRACE(LibHdfsApi, Error, "%s", message);
  errno = EOPNOTSUPP;
}

}  // namespace

FennClient *GetClientOfHandle(hdfsFS fs) {
  HdfsClient *parts = CheckFs(fs);
  return parts != nullptr ? parts->client : nullptr;
}

int64_t GetUnreachableGrixListTime(hdfsFS fs) {
  HdfsClient *parts = CheckFs(fs, true);
  if (parts == nullptr) return -1;
  CidCache *cache = CacheOf(parts);
  return cache != nullptr ? cache->GetUnreachableFileMtime() : 0;
}

int RefreshRootContainer(hdfsFS fs) {
  HdfsClient *parts = CheckFs(fs, true);
  if (parts == nullptr) return -1;
  HdfsClientUse use(parts);
  parts->client->RefreshRootCid();
  return 0;
}

void SetClientFlag(hdfsFS fs) {
  HdfsClient *parts = CheckFs(fs, true);
  if (parts != nullptr) parts->clientFlag.store(true);
}

}  // namespace tesk

using namespace tesk;

tOffset hdfsGetCapacity(hdfsFS fs) { return ClusterSpace(fs, true); }

tOffset hdfsGetUsed(hdfsFS fs) { return ClusterSpace(fs, false); }

char *hdfsGetVolumeName(hdfsFS fs, uint32_t volumeId) {
  HdfsClient *parts = CheckFs(fs, true);
  if (parts == nullptr) return nullptr;
  HdfsClientUse use(parts);
  // The client's own lookup, through the volume cache it shares with this
  // handle; neither knows the volume: NULL, errno as that lookup left it.
  return GetVolumeName(parts->client, volumeId, true);
}

tOffset hdfsGetDefaultBlockSizeForPath(hdfsFS fs, const char *path) {
  if (CheckFs(fs) == nullptr) return -1;
  if (path == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL path");
    errno = EINVAL;
    return -1;
  }
  // The nearest existing prefix of the path tells the block size.
  std::string prefix(path);
  while (!prefix.empty()) {
    hdfsFileInfo *info = hdfsGetPathInfo(fs, prefix.c_str());
    if (info != nullptr) {
      const tOffset size = info->mBlockSize;
      hdfsFreeFileInfo(info, 1);
      return size;
    }
    const size_t slash = prefix.find_last_of('/');
    if (slash == std::string::npos) break;
    prefix.resize(slash);
  }
  return kDefaultBlockSize;
}

int hdfsCopy(hdfsFS, const char *, hdfsFS, const char *) {
  RefuseNotSupported(
      "This operation is not supported with libTeskClient. Please link with libhdfs");
  return -1;
}

int hdfsMove(hdfsFS, const char *, hdfsFS, const char *) {
  RefuseNotSupported(
      "This operation is not supported with libTeskClient. Please link with libhdfs");
  return -1;
}

int hdfsSetReplication(hdfsFS, const char *, int16_t) {
  RefuseNotSupported(
      "Tesk-FS does not allow setting replication on a file.         Please use `teskcli volume "
      "modify` to set replication on a volume");
  return -1;
}
