/*
 * Ties together four caches: directory entries by parent and name, fids by path, mount points by
 * volume, and full paths by fid. Walk results and single lookups feed the directory entries, and
 * the deletes that drop a path take it out of both the fid cache and the directory entries, so
 * that neither still answers for it. GetMountPath uses the other two caches to build a path from a
 * fid, asking its source on a miss. When the dirent cache is disabled, methods that work on the
 * built-in one do nothing, while a cache passed in by the caller is still served.
 */
#include "fs/cache/client_name_caches.h"

#include <cerrno>

#include "platform/trace.h"

namespace tesk {

namespace {

using ULL = unsigned long long;
// Expands to three arguments for a "%llu.%llu.%llu" format and evaluates f three times, so f must
// have no side effects.
#define FID_ARGS(f) \
  static_cast<ULL>((f).cid), static_cast<ULL>((f).cinum), static_cast<ULL>((f).uniq)

// A hidden name fits a 1024-byte buffer with its NUL.
constexpr size_t kMaxHiddenNameBytes = 1023;

std::string_view SkipLeadingSlashes(std::string_view path) {
  size_t i = 0;
  while (i < path.size() && path[i] == '/') ++i;
  return path.substr(i);
}

// `front` followed by `back`, with one '/' where they meet.
std::string JoinPaths(std::string_view front, const std::string &back) {
  while (!front.empty() && front.back() == '/') front.remove_suffix(1);
  // A back part of "/" is the root of the inner volume, so the mount point alone is the answer.
  // Otherwise "/m/v/" and "/x" give "/m/v/x".
  if (back.empty() || back == "/") return front.empty() ? std::string("/") : std::string(front);
  std::string joined(front);
  if (back.front() != '/') joined += '/';
  joined += back;
  return joined;
}

}  // namespace

// The result is a view into path and lives no longer than it. "/a//b" gives "/a", because repeated
// slashes are dropped too; "/a" and "a" both give an empty view, which callers take as no parent
// to handle.
std::string_view ParentDirectoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return path.substr(0, slash);
}

ClientNameCaches::ClientNameCaches(const PlainFid &rootFid, InodeTable *inodes,
                                   const Options &options)
    : rootFid_(rootFid), direntCacheDisabled_(options.direntCacheDisabled) {
  direntCache_.Init(options.direntEntries);
  fidCache_.Init(inodes, options.alwaysLookupRootCid);
  volumeCache_.Init(false);
  fidPathCache_.Init(false);
}

ClientNameCaches::~ClientNameCaches() {
  direntCache_.Clear();
  fidCache_.Destroy();
  volumeCache_.Destroy();
  fidPathCache_.Destroy();
}

void ClientNameCaches::InsertDirentCache(const PlainFid &start, fs::PathWalkStatus status,
                                         const fs::PathWalkPlusRequest &request,
                                         const fs::PathWalkPlusResponse &reply, uint32_t uid,
                                         LookupCache *cache) {
  if (cache == nullptr) return;
  // The walk may resolve fewer components than were asked for, so only pairs present in both lists
  // are used.
  const int n = reply.results_size() < request.components_size() ? reply.results_size()
                                                                   : request.components_size();
  PlainFid parent = start;
  for (int i = 0; i < n; ++i) {
    const PlainFid child = ToPlainFid(reply.results(i).node());
    DirentKind kind = DirentKind::kPlain;
    // A walk stops at the link it meets, so only the last result can be one; those before it are
    // plain entries.
    if (i == n - 1 && status == fs::WalkAbortedAtSymlink) kind = DirentKind::kSymlink;
    if (i == n - 1 && status == fs::WalkAbortedAtVolLink) kind = DirentKind::kVolumeLink;
    const std::string &name = request.components(i);
    TESK_TRACE(Client, Debug,
               "InsertDirentCache: pwstatus %lld pfid %llu.%llu.%llu cfid %llu.%llu.%llu cname %s",
               static_cast<long long>(status), FID_ARGS(parent), FID_ARGS(child), name);
    cache->Insert(parent, name, child, kind, false, &uid);
    // Each child is the parent of the next name: components a, b with results A, B store (start,
    // a) to A, then (A, b) to B.
    parent = child;
  }
}

void ClientNameCaches::UpdateDirentCache(const PlainFid &parent, std::string_view name,
                                         const PlainFid &child, DirentKind kind, uint32_t uid,
                                         LookupCache *cache) {
  // The name "." would store a directory as its own child.
  if (cache == nullptr || name == ".") return;
  TESK_TRACE(Client, Debug, "UpdateDirentCache: pfid %llu.%llu.%llu tfid %llu.%llu.%llu cname %s",
             FID_ARGS(parent), FID_ARGS(child), name);
  cache->Insert(parent, name, child, kind, kind == DirentKind::kVolumeLink, &uid);
}

void ClientNameCaches::UpdateDirentCacheIfEnabled(const PlainFid &parent, std::string_view name,
                                                  const PlainFid &child, DirentKind kind,
                                                  uint32_t uid) {
  if (direntCacheDisabled_) return;
  UpdateDirentCache(parent, name, child, kind, uid, &direntCache_);
}

bool ClientNameCaches::LookupDirentCache(const PlainFid &start, std::string_view path,
                                         PlainFid *out, std::string_view *rest,
                                         int *volumeLinks, uint32_t uid) {
  *volumeLinks = 0;
  // With the cache disabled only volumeLinks has been set; out and rest keep what the caller had
  // in them.
  if (direntCacheDisabled_) return false;
  return direntCache_.Lookup(start, path, out, rest, volumeLinks, &uid);
}

void ClientNameCaches::DeleteDirentCacheEntry(const PlainFid *parent, std::string_view path) {
  if (direntCacheDisabled_) return;
  DeleteDirentCacheEntryIn(parent, path, &direntCache_);
}

// A null parent means the path starts at the root fid. A path made only of slashes names no entry,
// so nothing is removed.
void ClientNameCaches::DeleteDirentCacheEntryIn(const PlainFid *parent, std::string_view path,
                                                LookupCache *cache) {
  if (cache == nullptr) return;
  std::string_view rest = SkipLeadingSlashes(path);
  if (rest.empty()) return;
  // The cache's own removal keeps a last component that no slash follows;
  // a dropped path loses its last name as well, else a lookup through the
  // same parent would still answer it.
  std::string whole(rest);
  if (whole.back() != '/') whole += '/';
  cache->RemovePath(parent != nullptr ? *parent : rootFid_, whole);
}

bool ClientNameCaches::InsertFidCache(std::string_view path, const PlainFid &fid, uint32_t uid) {
  return fidCache_.Insert(path, fid, &uid);
}

bool ClientNameCaches::LookupFidCache(std::string_view path, PlainFid *fid, uint32_t uid) {
  return fidCache_.Lookup(path, fid, &uid);
}

// The fid cache entry goes in every case. A given cache is then cleaned even when the built-in
// dirent cache is disabled, and it takes the place of the built-in one rather than adding to it.
void ClientNameCaches::DeleteFidCacheEntry(std::string_view path, LookupCache *cache) {
  fidCache_.Remove(path, nullptr);
  if (cache != nullptr) {
    DeleteDirentCacheEntryIn(nullptr, path, cache);
  } else if (!direntCacheDisabled_) {
    DeleteDirentCacheEntryIn(nullptr, path, &direntCache_);
  }
}

// Touches the fid cache only; unlike DeleteFidCacheEntry, it leaves directory entries for the path
// in place.
bool ClientNameCaches::RemoveFidCacheEntry(std::string_view path, PlainFid *fid) {
  return fidCache_.Remove(path, fid);
}

// Remembers the directory part of a path: for "/a/b/c" it stores "/a/b" with the parent fid. The
// dirent switch governs this too, although the entry goes to the fid cache.
void ClientNameCaches::InsertParentFidCache(std::string_view path, const PlainFid &parent,
                                            uint32_t uid) {
  if (direntCacheDisabled_) return;
  std::string_view dir = ParentDirectoryOf(path);
  if (dir.empty()) return;
  TESK_TRACE(Client, Debug, "InsertParentFidCache: path %s pfid %llu.%llu.%llu", dir,
             FID_ARGS(parent));
  fidCache_.Insert(dir, parent, &uid);
}

void ClientNameCaches::DeleteParentFidCache(std::string_view path) {
  if (direntCacheDisabled_) return;
  std::string_view dir = ParentDirectoryOf(path);
  if (dir.empty()) return;
  TESK_TRACE(Client, Debug, "DeleteParentFidCache: path %s", dir);
  fidCache_.Remove(dir, nullptr);
  DeleteDirentCacheEntryIn(nullptr, dir, &direntCache_);
}

// Without force an existing entry wins and the new path is ignored; with force the path is
// inserted whatever is cached. The result is 0 on every route.
int ClientNameCaches::NewFidPath(const PlainFid &fid, std::string_view path, bool force) {
  TESK_TRACE(Client, Debug, "NewFidPath: Fid: %llu.%llu.%llu, forceUpdate: %d, input path: %s",
             FID_ARGS(fid), static_cast<int>(force), path);
  if (!force) {
    char cached[kMaxMountPathBytes + 1];
    if (fidPathCache_.Lookup(fid, cached, sizeof cached)) {
      TESK_TRACE(
          Client, Debug,
          "NewFidPath: Fid: %llu.%llu.%llu, fid present in path cache, not updating cache. cache path: %s",
          FID_ARGS(fid), static_cast<const char *>(cached));
      return 0;
    }
    TESK_TRACE(Client, Debug,
               "NewFidPath: Fid: %llu.%llu.%llu, fid not present in path cache, adding to cache",
               FID_ARGS(fid));
  } else {
    TESK_TRACE(Client, Debug, "NewFidPath: Fid: %llu.%llu.%llu, adding-to/updating cache",
               FID_ARGS(fid));
  }
  fidPathCache_.Insert(fid, path);
  TESK_TRACE(Client, Debug, "NewFidPath: Fid: %llu.%llu.%llu, cache updated", FID_ARGS(fid));
  return 0;
}

// Builds the path from the inside out, one volume per round. If a fid is "/x" in its volume and
// that volume is mounted at a fid whose path is "/m/v" in the cluster's root volume, round one
// yields "/x", round two "/m/v/x", and the loop ends. On any error path stays empty, as it is
// cleared first and filled last.
int ClientNameCaches::GetMountPath(const PlainFid &fid, MountPathSource *source, bool useCaches,
                                   bool cachedOnly, std::string *path) {
  path->clear();
  if (useCaches) {
    char cached[kMaxMountPathBytes + 1];
    if (fidPathCache_.Lookup(fid, cached, sizeof cached)) {
      TESK_TRACE(Client, Debug,
                 "GetMountPathCached hit: Fid: %llu.%llu.%llureturns Mount Path: %s ",
                 FID_ARGS(fid), static_cast<const char *>(cached));
      *path = cached;
      return 0;
    }
    TESK_TRACE(Client, Debug, "GetMountPathCached miss: Fid: %llu.%llu.%llu", FID_ARGS(fid));
    // A miss here returns 0 with an empty path, so callers using cachedOnly must test the path and
    // not just the result. The flag has no effect when useCaches is false.
    if (cachedOnly) {
      TESK_TRACE(Client, Debug, "GetMountPath: Skipping FS call for Fid: %llu.%llu.%llu",
                 FID_ARGS(fid));
      return 0;
    }
  }
  std::string assembled;
  PlainFid current = fid;
  for (int volumes = 0;; ++volumes) {
    // Bounds the climb, which would otherwise never end if volumes were mounted in a circle.
    if (volumes == kMaxMountPathVolumes) return ELOOP;
    std::string inVolume;
    uint32_t volumeId = 0;
    int err = source->GetPathForFid(current, &inVolume, &volumeId);
    if (err != 0) {
      TESK_TRACE(Client, Error, "MakeRpcCall returns: %lld", static_cast<long long>(err));
      return err;
    }
    assembled = volumes == 0 ? inVolume : JoinPaths(inVolume, assembled);
    // Checked in each round, so the climb stops early, and a path that passes fits the cached
    // buffers with its NUL.
    if (assembled.size() > kMaxMountPathBytes) {
      TESK_TRACE(Client, Error, "mount path longer than %lld characters",
                 static_cast<long long>(kMaxMountPathBytes + 1));
      return ENAMETOOLONG;
    }
    PlainFid mountFid;
    bool isClusterRoot = false;
    bool hit = false;
    if (useCaches) {
      // A hit saves the mount point call only; the path inside each volume is still asked from the
      // source.
      hit = volumeCache_.LookupFid(volumeId, &mountFid, &isClusterRoot);
      if (hit) {
        TESK_TRACE(
            Client, Debug,
            "GetvolumeMountPathCache Hit: VolId: %lld fid = %llu.%llu.%llu IsClusterRoot%lld",
            static_cast<long long>(volumeId), FID_ARGS(mountFid),
            static_cast<long long>(isClusterRoot));
      } else {
        TESK_TRACE(Client, Debug, "GetVolumeMountPathCache Miss: volId: %lld",
                   static_cast<long long>(volumeId));
      }
    }
    if (!hit) {
      std::string mountPath;
      TESK_TRACE(Client, Debug, "Calling GetVolumeMountPoint: mntPath=%s, volid=%llu", assembled,
                 static_cast<ULL>(volumeId));
      err = source->GetVolumeMountPoint(volumeId, &mountFid, &mountPath, &isClusterRoot);
      TESK_TRACE(Client, Debug, "GetVolumeMountPoint returns: %lld", static_cast<long long>(err));
      if (err != 0) {
        TESK_TRACE(Client, Error,
                   "could not get mount-point of volid %llu, status %lld fid %llu.%llu.%llu",
                   static_cast<ULL>(volumeId), static_cast<long long>(err), FID_ARGS(current));
        return err;
      }
      if (useCaches) {
        // Stored right away, so the answer for this volume is kept even if a later round fails.
        volumeCache_.Insert(volumeId, mountFid, mountPath, isClusterRoot);
        TESK_TRACE(
            Client, Debug,
            "GetvolumeMountPathCache Insert: VolId: %lld fid = %llu.%llu.%llu IsClusterRoot%lld",
            static_cast<long long>(volumeId), FID_ARGS(mountFid),
            static_cast<long long>(isClusterRoot));
      }
    }
    // Tested after this volume's path was joined, since the root volume contributes its part too
    // but has nothing above it to climb to.
    if (isClusterRoot) break;
    current = mountFid;
  }
  if (useCaches) {
    // The key is the fid asked for, not current, which may have moved to a mount point in an outer
    // volume. Only finished paths get here.
    fidPathCache_.Insert(fid, assembled);
    TESK_TRACE(Client, Debug,
               "GetMountPathCached Insert: Fid: %llu.%llu.%llureturns Mount Path: %s ",
               FID_ARGS(fid), assembled);
  }
  *path = std::move(assembled);
  return 0;
}

// Makes a hidden name that differs between files of the same name: "a.txt" with 12 and 34 becomes
// ".fusea.txt.12.34". Both numbers are printed as signed, so 4294967295 appears as -1. On an error
// out is left alone.
int ClientNameCaches::PhantomName(std::string_view name, uint32_t cinum, uint32_t uniq,
                                  std::string *out) {
  if (name.empty()) return EINVAL;
  std::string hidden = ".fuse" + std::string(name) + "." + std::to_string(static_cast<int>(cinum)) +
                       "." + std::to_string(static_cast<int>(uniq));
  if (hidden.size() > kMaxHiddenNameBytes) return ENAMETOOLONG;
  *out = std::move(hidden);
  return 0;
}

// The variant without numbers, so equal names give equal results. The prefix takes 5 bytes, which
// leaves at most 1018 for the name.
int ClientNameCaches::FuseName(std::string_view name, std::string *out) {
  if (name.empty()) return EINVAL;
  std::string hidden = ".fuse" + std::string(name);
  if (hidden.size() > kMaxHiddenNameBytes) return ENAMETOOLONG;
  *out = std::move(hidden);
  return 0;
}

}  // namespace tesk
