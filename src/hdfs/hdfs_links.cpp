// Hard and symbolic links: hdfsCreateHardlink, and the support layer's
// symbolic-link creation and link read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hdfs/hdfs_create.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_meta.h"
#include "hdfs/working_directory.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr size_t kLinkTargetBuffer = 4096;

std::string AfterLastSlash(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An absolute path as it is; a relative one joined to the working
// directory. False (errno 36) when the join does not fit the path buffer.
bool AbsolutePath(const char *path, std::string *out) {
  if (path[0] == '/') {
    out->assign(path);
    return true;
  }
  *out = WorkingDirectory() + "/" + path;
  if (out->size() >= kHdfsPathBuffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int Fail(int err) {
  errno = err;
  return err;
}

}  // namespace

int createHardlink(HdfsClient *parts, const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr || *src == '\0' || *dst == '\0') return Fail(EINVAL);
  NamespaceClient &ops = parts->Ops();
  PlainFid srcFid, dirFid;
  FileAttr srcAttr, dstAttr;
  int err = ops.Lookupfid(src, &srcFid, &srcAttr, false, nullptr, nullptr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "createHardlink: Path %s, LookupFid rpc error = %lld",
               src, static_cast<long long>(err));
    return Fail(err);
  }
  if (srcAttr.type == fs::FTDirectory) {
    TESK_TRACE(LibHdfsApiSupport, Debug,
               "createHardlink: Source path is a directory %s, fid = %llu.%llu.%llu", src,
               static_cast<unsigned long long>(srcFid.cid),
               static_cast<unsigned long long>(srcFid.cinum),
               static_cast<unsigned long long>(srcFid.uniq));
    return Fail(EISDIR);
  }
  std::string name;
  PlainFid dstFid;
  err = ops.Lookupfid(dst, &dstFid, &dstAttr, true, nullptr, nullptr);
  if (err == 0 && dstAttr.type != fs::FTDirectory) {
    TESK_TRACE(LibHdfsApiSupport, Debug,
               "createHardlink: Destination path exists: %s, fid = %llu.%llu.%llu", dst,
               static_cast<unsigned long long>(dstFid.cid),
               static_cast<unsigned long long>(dstFid.cinum),
               static_cast<unsigned long long>(dstFid.uniq));
    return Fail(EEXIST);
  }
  if (err == 0) {
    dirFid = dstFid;
    name = AfterLastSlash(std::strchr(src, '/') != nullptr ? src : dst);
  } else {
    // Whatever kept the new path from resolving, its parent decides.
    const std::string parent = ParentOf(dst);
    FileAttr parentAttr;
    err = ops.Lookupfid(parent, &dirFid, &parentAttr, true, nullptr, nullptr);
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "link: Path %s, LookupFid rpc error = %lld",
                 parent.c_str(), static_cast<long long>(err));
      return Fail(err);
    }
    if (parentAttr.type != fs::FTDirectory) {
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "link: Parent path not a directory %s, fid = %llu.%llu.%llu", parent.c_str(),
                 static_cast<unsigned long long>(dirFid.cid),
                 static_cast<unsigned long long>(dirFid.cinum),
                 static_cast<unsigned long long>(dirFid.uniq));
      return Fail(ENOTDIR);
    }
    name = AfterLastSlash(dst);
  }
  if (name.empty()) return Fail(EINVAL);
  TESK_TRACE(LibHdfsApiSupport, Debug, "createHardlink: name: %s ", name.c_str());
  err = ops.Hardlink(srcFid, dirFid, name, nullptr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Error, "createHardlink: failed with error code %d from %s <-> %s",
               err, src, dst);
    return Fail(err);
  }
  return 0;
}

int LibhdfsCreateSymlink(HdfsClient *parts, const char *target, const char *linkPath,
                         bool walkFlag, int flags, uint32_t mode) {
  if (target == nullptr || linkPath == nullptr || *target == '\0' || *linkPath == '\0') {
    errno = EINVAL;
    return -1;
  }
  const std::string link(linkPath);
  const std::string name = AfterLastSlash(link);
  // A path without '/' or ending in one names no link: refused before a
  // directory of that name is made for a link the server cannot create.
  if (link.find('/') == std::string::npos || name.empty()) {
    errno = EINVAL;
    return -1;
  }
  const std::string parent = ParentOf(link);
  NamespaceClient &ops = parts->Ops();
  // Directories made above a link take the block size of the client
  // properties, when the flags ask for one; else the servers' default.
  const MkdirOptions options = OptionsFor(flags, mode, true, PropertyChunkSize());
  bool retried = false;
  for (;;) {
    PlainFid parentFid;
    std::string trail;
    int err = ops.TraverseAndCreateDirs(parent, nullptr, &trail, options, &parentFid, walkFlag,
                                        nullptr, nullptr);
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "createsymlink: File %s, TraverseAndCreateDirs error = %lld", linkPath,
                 static_cast<long long>(err));
      return err;
    }
    err = ops.CreateSymlink(parentFid, target, name, nullptr, nullptr);
    if (err == 0) return 0;
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      ops.caches().DeleteFidCache(link);
      ops.caches().DeleteFidCache(parent);
      continue;
    }
    TESK_TRACE(LibHdfsApiSupport, Debug, "createsymlink failed for file %s, rpc error %s(%lld)",
               linkPath, ErrorText(err), static_cast<long long>(err));
    return err;
  }
}

char *LibhdfsReadlink(HdfsClient *parts, const char *path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs readlink -- File %s", path);
  CallClient client(parts);
  char *result = nullptr;
  bool retried = false;
  for (;;) {
    std::string trail;
    PlainFid fid;
    FileAttr attr;
    int err = client->Ops().Lookupfid(path, &fid, &attr, false, nullptr, &trail);
    if (err == kOtherCluster) {
      if ((err = client.Follow(&trail)) == 0) continue;
      errno = err;
      break;
    }
    if (err != 0) {
      errno = err;
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "readlink: Received LookupFid rpc error for file %s, error = %s(%lld)", path,
                 ErrorText(err), static_cast<long long>(err));
      break;
    }
    if (attr.type == fs::FTKvstore) {
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "readlink: Current file has type table, returing fake link");
      char text[64];
      snprintf(text, sizeof text, "tesk::table::%u.%u.%u", fid.cid, fid.cinum, fid.uniq);
      result = strdup(text);
      if (result == nullptr) errno = ENOMEM;
      break;
    }
    char target[kLinkTargetBuffer];
    err = client->Ops().Readlink(fid, target, sizeof target);
    if (err == 0) {
      result = strdup(target);
      if (result == nullptr) errno = ENOMEM;
      break;
    }
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      client->Ops().caches().DeleteFidCache(path);
      continue;
    }
    errno = err;
    TESK_TRACE(LibHdfsApiSupport, Error, "readlink failed for file %s, rpc error %s(%lld)", path,
               ErrorText(err), static_cast<long long>(err));
    break;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs readlink -- File %s", path);
  return result;
}

}  // namespace tesk

using namespace tesk;

int hdfsCreateHardlink(hdfsFS fs, const char *oldPath, const char *newPath) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  if (oldPath == nullptr || newPath == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Either oldPath or newPath is invalid");
    errno = EINVAL;
    return -1;
  }
  std::string src, dst;
  if (!AbsolutePath(oldPath, &src) || !AbsolutePath(newPath, &dst)) return -1;
  HdfsClientUse use(parts);
  return createHardlink(parts, src.c_str(), dst.c_str()) == 0 ? 0 : -1;
}
