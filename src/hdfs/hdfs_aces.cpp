// Access-control expressions of files and directories: hdfsGetAces,
// hdfsSetAces and hdfsDeleteAces, kept by the file server as the attribute
// "ace" (a serialised FileACEs list) and followed through symbolic links.
#include <cerrno>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "fs/ops/xattr_calls.h"
#include "hdfs/ace_list_fill.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_meta.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int kMaxLinkDepth = 8;
constexpr size_t kLinkTargetBuffer = 4096;
constexpr int kNoAttribute = kNoDataAvailable;

enum class AceOp { kGet, kSet, kRemove };

bool Stale(int err) { return err == ENOENT || err == ESTALE; }

struct FidLess {
  bool operator()(const PlainFid &a, const PlainFid &b) const {
    return std::tie(a.cid, a.cinum, a.uniq) < std::tie(b.cid, b.cinum, b.uniq);
  }
};

// The path a symbolic link at `linkPath` leads to: an absolute target as
// it is, a relative one from the link's directory.
std::string LinkTargetPath(const std::string &linkPath, const char *target) {
  if (target[0] == '/') return target;
  const size_t slash = linkPath.find_last_of('/');
  if (slash == std::string::npos) return target;
  return linkPath.substr(0, slash + 1) + target;
}

// One resolution of the workers: the path's fid and attributes, the
// symbolic links in its last component followed (at most 8 in a row).
// `retried` is the call's one retry after a stale path.
class AcePath {
 public:
  AcePath(CallClient &client, AceOp op) : client_(client), op_(op) {}

  // 0 with the fid and attributes of the object the path leads to, or the
  // error (errno set).
  int Resolve(std::string path, PlainFid *fid, FileAttr *attr, std::string *resolved) {
    targets_.clear();
    for (int depth = 0;; ++depth) {
      if (depth > kMaxLinkDepth) {
        TESK_TRACE(LibHdfsApi, Error, "Too many levels of symbolic links for path");
        return Fail(EINVAL);
      }
      const int err = ResolveOne(path, fid, attr);
      if (err != 0) return err;
      if (attr->type != fs::FTSymlink) break;
      char target[kLinkTargetBuffer];
      const int read = client_->Ops().Readlink(*fid, target, sizeof target);
      if (Stale(read) && !retried_) {
        retried_ = true;
        client_->Ops().caches().DeleteFidCache(path);
        --depth;
        continue;
      }
      if (read != 0) {
        if (op_ == AceOp::kSet) {
          TESK_TRACE(LibHdfsApi, Error, "Failed to readlink: %s", path.c_str());
        } else {
          TESK_TRACE(LibHdfsApi, Error, "Failed Readlink: %s", path.c_str());
        }
        return Fail(read);
      }
      path = LinkTargetPath(path, target);
      targets_.push_back(path);
    }
    if (op_ != AceOp::kGet && attr->type != fs::FTRegular && attr->type != fs::FTDirectory) {
      return Fail(EINVAL);
    }
    *resolved = path;
    return 0;
  }

  // The call's one retry after a stale answer: true when it is still to
  // be taken (the path is then dropped from the path cache).
  bool RetryStale(int err, const std::string &path) {
    if (!Stale(err) || retried_) return false;
    retried_ = true;
    client_->Ops().caches().DeleteFidCache(path);
    return true;
  }

  CallClient &client() { return client_; }
  // The targets of the symbolic links the last resolution followed.
  const std::vector<std::string> &targets() const { return targets_; }

 private:
  int Fail(int err) {
    errno = err;
    return err;
  }

  int ResolveOne(const std::string &path, PlainFid *fid, FileAttr *attr) {
    for (;;) {
      std::string trail;
      *attr = FileAttr();
      int err = client_->Ops().Lookupfid(path, fid, attr, false, nullptr, &trail);
      if (err == kOtherCluster) {
        if ((err = client_.Follow(&trail)) == 0) continue;
        return Fail(err);
      }
      if (err != 0) {
        if (op_ == AceOp::kGet) {
          TESK_TRACE(LibHdfsApi, Debug, "getattr: File %s, LookupFid rpc error = %lld",
                     path.c_str(), static_cast<long long>(err));
        } else {
          TESK_TRACE(LibHdfsApi, Error, "getattr: File %s, LookupFid rpc error = %lld",
                     path.c_str(), static_cast<long long>(err));
        }
        return Fail(err);
      }
      if (attr->filled) return 0;
      err = client_->Ops().Getattr(*fid, attr);
      if (err == 0) return 0;
      if (RetryStale(err, path)) continue;
      TESK_TRACE(LibHdfsApi, Error, "getattr failed for file %s, rpc error %s(%lld)",
                 path.c_str(), ErrorText(err), static_cast<long long>(err));
      return Fail(err);
    }
  }

  CallClient &client_;
  AceOp op_;
  bool retried_ = false;
  std::vector<std::string> targets_;
};

int GetAcesOfPath(CallClient &client, const std::string &path, char *buffer, int32_t length,
                  hdfsAceList *record) {
  AcePath walk(client, AceOp::kGet);
  for (;;) {
    PlainFid fid;
    FileAttr attr;
    std::string resolved;
    if (const int err = walk.Resolve(path, &fid, &attr, &resolved)) return err;
    std::string value;
    const int err = GetXAttr(client->client, fid, kAceXattrName, &value);
    if (err == kNoAttribute) {
      TESK_TRACE(LibHdfsApi, Debug, "Don't have aces");
      return 0;
    }
    if (walk.RetryStale(err, resolved)) continue;
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Debug, "getace: getxattr failed for file %s, %s(%lld)",
                 resolved.c_str(), ErrorText(err), static_cast<long long>(err));
      return err;
    }
    fs::FileACEs list;
    if (!list.ParseFromString(value)) {
      TESK_TRACE(LibHdfsApi, Error, "getace failed, FileACEs could not be parsed");
      return EIO;
    }
    const int filled = FillAceListFromFileAces(list, buffer, length, record);
    if (filled != 0) TESK_TRACE(LibHdfsApi, Error, "Failed to fillGetAces");
    return filled;
  }
}

// The set of one path (and, for a recursive set of a directory, of
// everything below it). Merging happens once, with the ACEs of the object
// the first path leads to; directories already visited are not entered
// again, so links that loop back end the walk.
class AceSetter {
 public:
  AceSetter(CallClient &client, const fs::FileACEs &wanted, bool replaceAll, bool recursive)
      : client_(client), wanted_(wanted), replaceAll_(replaceAll), recursive_(recursive) {}

  int Set(const std::string &path, bool top) {
    AcePath walk(client_, AceOp::kSet);
    for (;;) {
      PlainFid fid;
      FileAttr attr;
      std::string resolved;
      if (const int err = walk.Resolve(path, &fid, &attr, &resolved)) {
        return BehindLinks(walk, err);
      }
      if (top && !merged_) {
        if (const int err = Merge(fid, resolved)) return BehindLinks(walk, err);
      }
      TESK_TRACE(LibHdfsApi, Debug, "setace %s xvalLen %d numAces %d", path.c_str(),
                 static_cast<int>(bytes_.size()), final_.aces_size());
      int err = SetXAttr(client_->client, fid, kAceXattrName, bytes_, nullptr);
      if (walk.RetryStale(err, resolved)) continue;
      if (err == kNotImplemented) {
        TESK_TRACE(LibHdfsApi, Error,
                   "FileAce feature is not supported. Please enable Grix feature - "
                   "\"krell.feature.fileace.support\"");
        return BehindLinks(walk, err);
      }
      if (err != 0) {
        TESK_TRACE(LibHdfsApi, Debug, "setace: setxattr failed for file %s, %s(%lld)",
                   resolved.c_str(), ErrorText(err), static_cast<long long>(err));
        return BehindLinks(walk, err);
      }
      // The new ACEs hold for the path and everything cached below it.
      const std::string_view changed[] = {resolved};
      client_->Ops().caches().fidCache().InvalidatePaths(changed, 1);
      if (attr.type != fs::FTDirectory || !recursive_ || !visited_.insert(fid).second) return 0;
      std::vector<DirEntry> entries;
      bool eod = false;
      err = client_->Ops().Readdirplus(fid, resolved.c_str(), &entries, ReaddirplusOptions(),
                                       &eod);
      if (walk.RetryStale(err, resolved)) {
        visited_.erase(fid);
        continue;
      }
      if (err != 0) {
        TESK_TRACE(LibHdfsApi, Error, "readdir failed for dir %s, error = %s(%lld)",
                   resolved.c_str(), ErrorText(err), static_cast<long long>(err));
        return BehindLinks(walk, err);
      }
      const char *separator = resolved.back() == '/' ? "" : "/";
      for (const DirEntry &entry : entries) {
        const std::string child = resolved + separator + std::string(entry.attr.Name());
        if (const int failed = Set(child, false)) {
          TESK_TRACE(LibHdfsApi, Error, "setAce: failed for path: %s with error: %d",
                     resolved.c_str(), failed);
          return BehindLinks(walk, failed);
        }
      }
      return 0;
    }
  }

 private:
  // `err`, reported once for each symbolic link the set went through (the
  // innermost first): the set of a link is the set of its target.
  static int BehindLinks(const AcePath &walk, int err) {
    const std::vector<std::string> &targets = walk.targets();
    for (auto target = targets.rbegin(); target != targets.rend(); ++target) {
      TESK_TRACE(LibHdfsApi, Error, "Returned error from recursive call: %d link_path: %s", err,
                 target->c_str());
    }
    return err;
  }

  // Builds the list to write from the wanted one and, unless replacing
  // all, the current ACEs of `fid`. 0, 5 for current ACEs that do not
  // parse, or the read's error.
  int Merge(const PlainFid &fid, const std::string &path) {
    fs::FileACEs current;
    bool haveCurrent = false;
    if (!replaceAll_) {
      std::string value;
      const int err = GetXAttr(client_->client, fid, kAceXattrName, &value);
      if (err != 0 && err != kNoAttribute) {
        TESK_TRACE(LibHdfsApi, Error, "setace: reading current aces of %s failed, %s(%lld)",
                   path.c_str(), ErrorText(err), static_cast<long long>(err));
        return err;
      }
      if (err == 0 && !current.ParseFromString(value)) {
        TESK_TRACE(LibHdfsApi, Error,
                   "MergeCurrentFileAces failed, Current FileACEs could not be parsed");
        return EIO;
      }
      haveCurrent = err == 0;
    }
    final_ = MergeFileAces(wanted_, haveCurrent ? &current : nullptr, replaceAll_);
    bytes_ = final_.SerializeAsString();
    merged_ = true;
    return 0;
  }

  CallClient &client_;
  const fs::FileACEs &wanted_;
  bool replaceAll_;
  bool recursive_;
  bool merged_ = false;
  fs::FileACEs final_;
  std::string bytes_;
  std::set<PlainFid, FidLess> visited_;
};

int RemoveAcesOfPath(CallClient &client, const std::string &path) {
  AcePath walk(client, AceOp::kRemove);
  for (;;) {
    PlainFid fid;
    FileAttr attr;
    std::string resolved;
    if (walk.Resolve(path, &fid, &attr, &resolved) != 0) return -1;
    const int err = RemoveXAttr(client->client, fid, kAceXattrName);
    if (err == 0) return 0;
    if (walk.RetryStale(err, resolved)) continue;
    errno = err;
    return -1;
  }
}

// The client of a handle for these three calls: errno 9 for a bad one.
HdfsClient *CheckAceHandle(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckFs(fs, true);
  if (parts == nullptr) return nullptr;
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "Inavlid path");
    errno = EINVAL;
    return nullptr;
  }
  return parts;
}

int Failed(int err) {
  errno = err;
  return err;
}

}  // namespace

}  // namespace tesk

using namespace tesk;

int hdfsGetAces(hdfsFS fs, const char *path, char *buffer, int32_t bufferLength,
                hdfsAceList *aces) {
  HdfsClient *parts = CheckAceHandle(fs, path);
  if (parts == nullptr) return errno;
  if (aces == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "File aces are NULL");
    return Failed(EINVAL);
  }
  if (buffer == nullptr || bufferLength <= 0) {
    TESK_TRACE(LibHdfsApi, Error, "Invalid buffer");
    return Failed(EINVAL);
  }
  HdfsClientUse use(parts);
  CallClient client(parts);
  const int err = GetAcesOfPath(client, path, buffer, bufferLength, aces);
  return err != 0 ? Failed(err) : 0;
}

int hdfsSetAces(hdfsFS fs, const char *path, const hdfsAceList *aces, int32_t replaceAll,
                int32_t recursive) {
  HdfsClient *parts = CheckAceHandle(fs, path);
  if (parts == nullptr) return errno;
  if (aces == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Ace list is NULL");
    return Failed(EINVAL);
  }
  fs::FileACEs wanted;
  if (const int err = FillFileAcesFromAceList(*aces, &wanted)) {
    TESK_TRACE(LibHdfsApi, Error, "Filling aces failed");
    return Failed(err);
  }
  HdfsClientUse use(parts);
  CallClient client(parts);
  AceSetter setter(client, wanted, replaceAll != 0, recursive != 0);
  return Failed(setter.Set(path, true));
}

int hdfsDeleteAces(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckAceHandle(fs, path);
  if (parts == nullptr) return -1;
  HdfsClientUse use(parts);
  CallClient client(parts);
  return RemoveAcesOfPath(client, path);
}
