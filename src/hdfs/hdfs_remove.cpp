// Delete, recursive remove and rename.
#include <cerrno>
#include <string>
#include <string_view>

#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_paths.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// Removes and renames entries by name inside a parent directory. A path is split at its last
// slash, the parent is resolved to a fid, and the request goes out as that fid plus the name. Fids
// can come from a cache, so an answer of ENOENT or ESTALE may drop the cached entries and start
// the resolution over, a bounded number of times. The internal workers return an error number,
// which the C entry points turn into errno and -1.
struct SplitName {
  std::string parent;  // "/" for the root
  std::string name;
};

// "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and a name without a slash is placed under
// the root. "/" and the empty string both give an empty name, which callers have to handle.
SplitName Split(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"/", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Resolves the parent directory `path`: 0, following a symbolic link in its
// last component (a name below a linked directory is that directory's) and
// links into other clusters.
int ResolveParent(CallClient &client, const std::string &path, PlainFid *fid) {
  // Each pass starts with an empty trail, which the lookup fills for Follow when the path leads
  // into another cluster. The client is taken by reference, so what Follow changes in it also
  // holds for the caller's later requests.
  for (;;) {
    std::string trail;
    const int err = client->Ops().Lookupfid(path, fid, nullptr, true, nullptr, &trail);
    if (err != kOtherCluster) return err;
    if (const int follow = client.Follow(&trail)) return follow;
  }
}

// "/" alone does not count, so removing the slash never leaves an empty path.
bool EndsInSlash(const std::string &path) { return path.size() > 1 && path.back() == '/'; }

unsigned long long U(uint32_t value) { return value; }

void ForgetPaths(CallClient &client, const std::string &a, const std::string *b) {
  client->Ops().ForgetPath(a);
  if (b != nullptr) client->Ops().ForgetPath(*b);
}

}  // namespace

// Returns 0 or an error number and leaves errno to the caller. The type of the entry picks the
// request: Unlink for whatever is not a directory, Rmdirs for a directory with recursive set, and
// Rmdir otherwise.
int LibhdfsRemove(CallClient &client, std::string path, bool recursive) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs remove -- %s", path);
  const SplitName split = Split(path);
  // hdfsDelete cuts a prepared "/" down to an empty string, and Split gives that an empty name, so
  // it is refused here before any request is sent.
  if (split.name.empty()) return EINVAL;  // the root itself
  bool lookupRetried = false;
  bool attrRetried = false;
  int err = 0;
  PlainFid parent;
  for (;;) {
    err = ResolveParent(client, split.parent, &parent);
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "remove: File %s, LookupFid rpc error = %lld", path,
                 static_cast<long long>(err));
      return err;
    }
    PlainFid fid;
    FileAttr attr;
    // The last component is not followed: removing a symbolic link removes the link and leaves its
    // target alone.
    err = client->Ops().Lookupfid(split.name, &fid, &attr, false, &parent, nullptr);
    // Either the entry or its parent may have come from an outdated cache, so both are dropped and
    // the parent is resolved again. For a file that really is missing, the second pass returns
    // ENOENT.
    if ((err == ENOENT || err == ESTALE) && !lookupRetried) {
      lookupRetried = true;
      client->Ops().caches().DeleteFidCache(path);
      client->Ops().caches().DeleteFidCache(split.parent);
      continue;
    }
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Error, "remove: File %s, LookupFid rpc error = %s(%lld)", path,
                 ErrorText(err), static_cast<long long>(err));
      return err;
    }
    // The lookup can succeed without attributes, and the type is needed below to choose the
    // request.
    if (!attr.filled) {
      err = client->Ops().Getattr(fid, &attr);
      if (err != 0) {
        client->Ops().caches().DeleteFidCache(path);
        // This retry has its own flag beside that of the lookup, so the loop makes at most three
        // passes.
        if ((err == ENOENT || err == ESTALE) && !attrRetried) {
          attrRetried = true;
          continue;
        }
        TESK_TRACE(LibHdfsApiSupport, Error,
                   "remove failed for file %s, Getattr rpc error, %s(%lld)", path, ErrorText(err),
                   static_cast<long long>(err));
        return err;
      }
    }
    if (attr.type != fs::FTDirectory) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "remove: File %s", path);
      err = client->Ops().Unlink(parent, split.name);
    } else if (recursive) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "remove: Dir %s, doing recursive rmdir", path);
      err = client->Ops().Rmdirs(parent, split.name.c_str());
    } else {
      TESK_TRACE(LibHdfsApiSupport, Debug, "remove: Dir %s, doing non-recursive rmdir", path);
      err = client->Ops().Rmdir(parent, split.name);
    }
    break;
  }
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Error, "remove: File %s, rpc error, %s(%lld)", path,
               ErrorText(err), static_cast<long long>(err));
  }
  // Done after a failure too, since a recursive remove that stops midway may already have deleted
  // entries below the path.
  ForgetPaths(client, path, nullptr);
  client->Data().inodes().Invalidate(parent, true);
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs remove -- %s", path);
  return err;
}

// Unlike hdfsDelete, this returns the error number itself and sets errno as well. The path must
// name a directory; a symbolic link to one is not followed and ends in EINVAL.
int RemoveRecursive(CallClient &client, const char *path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return EINVAL;
  }
  PlainFid fid;
  FileAttr attr;
  int err = client->Ops().Lookupfid(path, &fid, &attr, false, nullptr, nullptr);
  if (err == 0 && !attr.filled) err = client->Ops().Getattr(fid, &attr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "RemoveRecursive: Path %s, LookupFid rpc error = %lld",
               path, static_cast<long long>(err));
    errno = err;
    return err;
  }
  if (attr.type != fs::FTDirectory) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "RemoveRecursive: Path %s is not a directory", path);
    errno = EINVAL;
    return EINVAL;
  }
  // Addresses the directory by its own fid, where LibhdfsRemove passes the parent and a name.
  err = client->Ops().Rmdirsbatched(fid, nullptr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "RemoveRecursive: Path %s failed error =%lld", path,
               static_cast<long long>(err));
    errno = err;
    return err;
  }
  return 0;
}

// A trailing '/' on either name renames only a directory (ENOTDIR
// otherwise).
int LibhdfsRename(CallClient &client, std::string src, std::string dst) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs rename -- %s <-> %s", src, dst);
  // Worked out before the slashes are cut off, as they are the only sign that a directory is
  // required.
  const bool directoryOnly = EndsInSlash(src) || EndsInSlash(dst);
  if (EndsInSlash(src)) src.pop_back();
  if (EndsInSlash(dst)) dst.pop_back();
  if (directoryOnly) {
    PlainFid fid;
    const int err = client->Ops().Lookupfid(src + "/", &fid, nullptr, false, nullptr, nullptr);
    // A directory in another cluster is no error yet: the loop below follows the link when it
    // resolves the parent.
    if (err != 0 && err != kOtherCluster) return err;
  }
  bool retried = false;
  int err = 0;
  for (;;) {
    const SplitName from = Split(src);
    // Built anew in each pass, because a move into a directory overwrites the name and a retry
    // must start from dst again.
    SplitName to = Split(dst);
    PlainFid srcParent;
    err = ResolveParent(client, from.parent, &srcParent);
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "rename: File %s, LookupFid rpc error = %lld", src,
                 static_cast<long long>(err));
      break;
    }
    if (client->Data().inodes().IsMarkedForDelete(srcParent)) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "Source parent fid %llu.%llu.%llu is marked for delete",
                 U(srcParent.cid), U(srcParent.cinum), U(srcParent.uniq));
      err = ENOENT;
      break;
    }
    PlainFid dstParent;
    PlainFid existing;
    FileAttr attr;
    // Renaming "/a/f" to an existing directory "/d" yields "/d/f". If "/d" is missing or is a
    // file, the parent is "/" and the new name is "d".
    if (client->Ops().Lookupfid(dst, &existing, &attr, true, nullptr, nullptr) == 0 &&
        attr.type == fs::FTDirectory) {
      // A move into the directory, under the source's own name.
      dstParent = existing;
      to.name = from.name;
    } else {
      // An existing file at the destination is replaced by the rename
      // itself, so it is never lost when the rename fails.
      err = client->Ops().Lookupfid(to.parent, &dstParent, nullptr, true, nullptr, nullptr);
      if (err != 0) {
        TESK_TRACE(LibHdfsApiSupport, Debug, "rename: File %s, LookupFid rpc error = %lld", dst,
                   static_cast<long long>(err));
        break;
      }
    }
    if (client->Data().inodes().IsMarkedForDelete(dstParent)) {
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "Destination parent fid %llu.%llu.%llu is marked for delete", U(dstParent.cid),
                 U(dstParent.cinum), U(dstParent.uniq));
      err = ENOENT;
      break;
    }
    TESK_TRACE(LibHdfsApiSupport, Debug,
               "rename: src %s, dst %s, srcFid %llu.%llu.%llu, dstFid %llu.%llu.%llu",
               from.name.c_str(), to.name.c_str(), U(srcParent.cid), U(srcParent.cinum),
               U(srcParent.uniq), U(dstParent.cid), U(dstParent.cinum), U(dstParent.uniq));
    err = client->Ops().Rename(srcParent, dstParent, from.name, to.name);
    if (err == 0) {
      // Both names now mean something else, so cached lookups for either would be wrong.
      ForgetPaths(client, src, &dst);
      break;
    }
    client->Ops().caches().DeleteFidCache(src);
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      continue;
    }
    TESK_TRACE(LibHdfsApiSupport, Error, "rename: file %s, errno %lld", src,
               static_cast<long long>(err));
    break;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs rename -- ");
  return err;
}

}  // namespace tesk

using namespace tesk;

int hdfsDelete(hdfsFS fs, const char *path, int recursive) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  std::string prepared;
  if (PreparePath(path, &prepared, true) != 0) return -1;
  if (!prepared.empty() && prepared.back() == '/') prepared.pop_back();
  // Declared before the CallClient and therefore released after it, which keeps the use in place
  // for the whole call.
  HdfsClientUse use(parts);
  CallClient client(parts);
  if (const int err = LibhdfsRemove(client, prepared, recursive != 0)) {
    errno = err;
    return -1;
  }
  return 0;
}

int hdfsRename(hdfsFS fs, const char *oldPath, const char *newPath) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  if (oldPath == nullptr || *oldPath == '\0' || newPath == nullptr || *newPath == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "Either oldPath or newPath is invalid");
    errno = EINVAL;
    return -1;
  }
  const std::string from = oldPath[0] == '/' ? oldPath : JoinToWorkingDirectory(oldPath);
  const std::string to = newPath[0] == '/' ? newPath : JoinToWorkingDirectory(newPath);
  // Checked after joining, since the working directory adds length. The size leaves out the
  // terminating null, so the longest path accepted is kHdfsPathBuffer - 1 characters.
  if (from.size() >= kHdfsPathBuffer || to.size() >= kHdfsPathBuffer) {
    errno = ENAMETOOLONG;
    return -1;
  }
  HdfsClientUse use(parts);
  CallClient client(parts);
  if (const int err = LibhdfsRename(client, from, to)) {
    errno = err;
    return -1;
  }
  return 0;
}
