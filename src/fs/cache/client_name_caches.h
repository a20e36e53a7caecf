// What a client puts in its name caches, under which key and user, and when
// entries change or go: the dirent cache, the path cache, the fid-path cache
// and the volume mount-path cache, with the client's switches. Every call
// that reads or writes a per-user cache takes the request's uid: a fid one
// user resolved is never handed to another user without that user's own
// lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fileserver.pb.h"
#include "fs/cache/dirent_cache.h"
#include "fs/cache/path_caches.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class InodeTable;

// The requests GetMountPath makes; the client sends them with the caller's
// credentials and its usual retries.
class MountPathSource {
 public:
  virtual ~MountPathSource() = default;
  // The fid's path inside its volume and the volume's id; 0 or an error.
  virtual int GetPathForFid(const PlainFid &fid, std::string *pathInVolume,
                            uint32_t *volumeId) = 0;
  // Where the volume is mounted: the mount point's fid, its mount path and
  // whether the volume is the cluster's root; 0 or an error.
  virtual int GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid, std::string *mountPath,
                                  bool *isClusterRoot) = 0;
};

// Longest path GetMountPath assembles (with its NUL, 4096 bytes).
constexpr size_t kMaxMountPathBytes = 4095;
// Volumes crossed upwards in one GetMountPath at most.
constexpr int kMaxMountPathVolumes = 32;

class ClientNameCaches {
 public:
  struct Options {
    bool direntCacheDisabled = false;  // no dirent-cache use by name
    bool alwaysLookupRootCid = false;  // name caching off: path cache disabled
    int32_t direntEntries = 4096;
  };

  ClientNameCaches(const PlainFid &rootFid, InodeTable *inodes, const Options &options);
  ~ClientNameCaches();

  LookupCache &direntCache() { return direntCache_; }
  FidCache &fidCache() { return fidCache_; }
  VolumeCache &volumeCache() { return volumeCache_; }
  FidPathCache &fidPathCache() { return fidPathCache_; }

  // -- dirent cache --
  // One entry per result of a walk reply (components beyond what the
  // request asked for are ignored); the last one is a symbolic or volume
  // link when the walk stopped at one.
  void InsertDirentCache(const PlainFid &start, fs::PathWalkStatus status,
                         const fs::PathWalkPlusRequest &request,
                         const fs::PathWalkPlusResponse &reply, uint32_t uid,
                         LookupCache *cache);
  void UpdateDirentCache(const PlainFid &parent, std::string_view name, const PlainFid &child,
                         DirentKind kind, uint32_t uid, LookupCache *cache);
  void UpdateDirentCacheIfEnabled(const PlainFid &parent, std::string_view name,
                                  const PlainFid &child, DirentKind kind, uint32_t uid);
  bool LookupDirentCache(const PlainFid &start, std::string_view path, PlainFid *out,
                         std::string_view *rest, int *volumeLinks, uint32_t uid);
  // Removes the cached chain along `path` from `parent` (null: the root).
  void DeleteDirentCacheEntry(const PlainFid *parent, std::string_view path);
  void DeleteDirentCacheEntryIn(const PlainFid *parent, std::string_view path, LookupCache *cache);

  // -- path cache --
  bool InsertFidCache(std::string_view path, const PlainFid &fid, uint32_t uid);
  bool LookupFidCache(std::string_view path, PlainFid *fid, uint32_t uid);
  void DeleteFidCache(std::string_view path) { DeleteFidCacheEntry(path, nullptr); }
  void DeleteFidCacheEntry(std::string_view path, LookupCache *cache);
  bool RemoveFidCacheEntry(std::string_view path, PlainFid *fid);
  // Caches (or drops) the directory that holds the last component of `path`.
  void InsertParentFidCache(std::string_view path, const PlainFid &parent, uint32_t uid);
  void DeleteParentFidCache(std::string_view path);

  // -- fid-path and mount-path caches --
  int NewFidPath(const PlainFid &fid, std::string_view path, bool force);
  // The full path of `fid`: 0 with `*path` set, or an error. With cachedOnly
  // a miss is 0 with `*path` empty. A path longer than kMaxMountPathBytes
  // is ENAMETOOLONG, never a cut path.
  int GetMountPath(const PlainFid &fid, MountPathSource *source, bool useCaches, bool cachedOnly,
                   std::string *path);

  // The hidden names an open file's name moves to when it is removed.
  static int PhantomName(std::string_view name, uint32_t cinum, uint32_t uniq, std::string *out);
  static int FuseName(std::string_view name, std::string *out);

 private:
  PlainFid rootFid_;
  bool direntCacheDisabled_;
  LookupCache direntCache_;
  FidCache fidCache_;
  VolumeCache volumeCache_;
  FidPathCache fidPathCache_;
};

// The directory part of `path`: up to its last '/', without the slashes
// before it; empty when the name sits directly under the root or the path
// has no '/'.
std::string_view ParentDirectoryOf(std::string_view path);

}  // namespace tesk
