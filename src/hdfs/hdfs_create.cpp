// Directory creation (hdfsCreateDirectory) and the file creation behind
// hdfsOpenFile.
#include "hdfs/hdfs_create.h"

#include <cerrno>
#include <optional>

#include "config/fc_cluster_conf.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_lookup.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// `path` split at its last '/': the parent ("/" for the root) and name.
void SplitPath(const std::string &path, std::string *parent, std::string *name) {
  // "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and "/" gives "/" with an empty name. A
  // path without a slash is taken as a name under the root.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *parent = "/";
    *name = path;
    return;
  }
  *parent = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

// Makes the directory `parent` and every missing one above it: 0 or the
// error, following links and retrying a stale path once.
int MakeParent(CallClient &client, const std::string &parent, const MkdirOptions &options,
               PlainFid *parentFid) {
  // Limits only the retry for a stale path; following links does not use it up.
  bool retried = false;
  for (;;) {
    std::string trail;
    const int err = client->Ops().TraverseAndCreateDirs(parent, nullptr, &trail, options,
                                                        parentFid, true, nullptr, nullptr);
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      // Drops the cached fid of the parent so that the second try looks it up afresh. If that try
      // fails with ENOENT or ESTALE too, the error is returned.
      client->Ops().caches().DeleteFidCache(parent);
      continue;
    }
    if (err == kOtherCluster) {
      // A link that cannot be followed returns Follow's error in place of kOtherCluster.
      if (const int follow = client.Follow(&trail)) return follow;
      continue;
    }
    return err;
  }
}

}  // namespace

// The chunk size is set only when the flag is given and the size is not 0; otherwise the options
// keep their default.
MkdirOptions OptionsFor(int chunkFlag, uint32_t mode, bool compress, uint64_t chunkSize) {
  MkdirOptions options;
  options.mode = mode;
  (void)compress;  // applied by the servers only with the compression flag
  if ((chunkFlag & kChunkSizeFlag) != 0 && chunkSize != 0) options.chunkSize = chunkSize;
  return options;
}

// Returns 0 for "not set", which ConfiguredChunkSize relies on to move to its next source.
uint64_t PropertyChunkSize() {
  const HdfsSettings &settings = HdfsLibrarySettings();
  return settings.blockSizeSet ? static_cast<uint64_t>(settings.defaultBlockSize) : 0;
}

// The library property wins over the cluster configuration. 0 means that neither gives a size, and
// CreateDirectoryCommon then leaves the chunk flag out.
uint64_t ConfiguredChunkSize() {
  if (const uint64_t chunk = PropertyChunkSize()) return chunk;
  FcClusterConf *conf = ProcessClusterConf();
  return conf != nullptr && conf->blockSizeSet ? static_cast<uint64_t>(conf->blockSize) : 0;
}

// Makes the directory and its missing parents in one traversal. The result is 0 or an error
// number; setting errno is left to the caller.
int LibhdfsMkdirs(CallClient &client, const std::string &path, int chunkFlag, uint32_t mode,
                  bool compress, uint64_t chunkSize, uint64_t *sizeHint) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs mkdirs -- %s", path);
  std::string parent, name;
  SplitPath(path, &parent, &name);
  const MkdirOptions options = OptionsFor(chunkFlag, mode, compress, chunkSize);
  bool retried = false;
  int err = 0;
  PlainFid fid;
  for (;;) {
    std::string trail;
    // An empty name, as for "/", is passed as null, so only the parent path is traversed and
    // created.
    err = client->Ops().TraverseAndCreateDirs(parent, name.empty() ? nullptr : name.c_str(),
                                              &trail, options, &fid, true, sizeHint, nullptr);
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      client->Ops().caches().DeleteFidCache(parent);
      continue;
    }
    if (err == kOtherCluster) {
      // On success err is 0 and the loop tries again; otherwise err holds Follow's error and is
      // reported below.
      if ((err = client.Follow(&trail)) == 0) continue;
    }
    break;
  }
  if (err == 0 && !name.empty()) {
    // A name that exists already counts as made only when it is a
    // directory.
    FileAttr attr;
    // If this lookup itself fails, err stays 0 and the directory still counts as made.
    if (lookupattr(client, path, &attr, &fid) == 0 && attr.type != fs::FTDirectory) err = EEXIST;
  }
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Error, "mkdirs failed for %s, error %s(%lld)", path,
               ErrorText(err), static_cast<long long>(err));
  } else {
    TESK_TRACE(LibHdfsApiSupport, Debug,
               "mkdirs created %s, compress = %s, mode = %o, Fid=%llu.%llu.%llu", path,
               compress ? "true" : "false", mode, static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq));
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs mkdirs -- %s", path);
  return err;
}

// Returns the inode with *err at 0, or null with *err set. The parents are made first, then the
// file. An existing regular file is accepted only with overwrite, and is then cut to length 0 and
// returned like a new one.
Inode *LibhdfsCreate(CallClient &client, const std::string &path, int chunkFlag, uint32_t mode,
                     bool overwrite, int16_t replication, uint64_t chunkSize, int *err,
                     uint64_t *sizeHint) {
  (void)replication;  // replication is a volume's setting
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs Create -- %s", path);
  std::string parent, name;
  SplitPath(path, &parent, &name);
  const size_t lastSlash = path.find_last_of('/');
  // Keeps the slash, so "/a/b" gives "/b"; it is used only in the traces, while name goes to
  // Create.
  const std::string end = path.substr(lastSlash == std::string::npos ? 0 : lastSlash);
  TESK_TRACE(LibHdfsApiSupport, Debug, "start = %s, end = %s", path, end);
  const MkdirOptions options = OptionsFor(chunkFlag, mode, true, chunkSize);
  // Stays empty when no chunk size was asked for. The test matches the one in OptionsFor, so a
  // file and the parents made for it are given the same size.
  std::optional<uint64_t> fileChunk;
  if ((chunkFlag & kChunkSizeFlag) != 0 && chunkSize != 0) fileChunk = chunkSize;
  Inode *inode = nullptr;
  bool remade = false;
  for (;;) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "parent = %s, end = %s", parent, end);
    PlainFid parentFid;
    *err = MakeParent(client, parent, options, &parentFid);
    if (*err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Error,
                 "Create failed for file %s, parent mkdir error: %s(%lld)", path, ErrorText(*err),
                 static_cast<long long>(*err));
      break;
    }
    FileAttr attr;
    inode = client->Ops().Create(parentFid, name, mode, fileChunk, path.c_str(), err, &attr,
                                 sizeHint);
    // The parent can vanish between MakeParent and Create, or its cached fid can be out of date.
    // The cache entry is dropped and the loop makes the parent again, but only once; a second
    // ENOENT is handled as an ordinary failure below.
    if (*err == ENOENT && !remade) {
      remade = true;
      client->Ops().caches().DeleteFidCache(parent);
      continue;
    }
    // Both codes mean that the name is taken. Without a truncation attempt the caller gets EEXIST
    // for either, and EISDIR only changes the trace text; a failed truncation keeps its own error.
    if (*err == EEXIST || *err == EISDIR) {
      const bool regular = inode != nullptr && attr.type == fs::FTRegular;
      if (overwrite && regular) {
        SetattrChange change;
        change.size = 0;
        FileAttr out;
        *err = client->Ops().Setattr(attr.fid, change, true, &out, false);
        if (*err == 0) {
          // The Setattr call changed the size by fid, so the inode's cached size is brought in
          // line; otherwise it could still show the old length.
          inode->SetCachedSize(0);
          break;
        }
        TESK_TRACE(LibHdfsApiSupport, Error, "Unable to truncate file %s, error %s(%lld)", path,
                   ErrorText(*err), static_cast<long long>(*err));
      } else {
        TESK_TRACE(LibHdfsApiSupport, Debug, "Create failed for file %s, it already exists %s",
                   path, *err == EISDIR ? "as a directory" : "");
        *err = EEXIST;
      }
      if (inode != nullptr) client->Data().CloseInode(inode, true);
      // The inode has just been closed, so the pointer is cleared to make the function return null
      // along with the error.
      inode = nullptr;
      break;
    }
    if (*err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Error, "Create failed for file %s, error: %s(%lld)", path,
                 ErrorText(*err), static_cast<long long>(*err));
      if (inode != nullptr) client->Data().inodes().Release(inode);
      inode = nullptr;
    } else {
      TESK_TRACE(LibHdfsApiSupport, Debug, "<TeskClient::create %s, inode %p", path,
                 static_cast<void *>(inode));
    }
    break;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs Create -- %s", path);
  return inode;
}

}  // namespace tesk

using namespace tesk;

namespace {

// Shared by both directory calls: checks the handle, prepares and normalizes the path, then lets
// LibhdfsMkdirs do the work and turns its error number into errno and -1.
int CreateDirectoryCommon(hdfsFS fs, const char *path, int32_t *sizeHint, uint32_t mode) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  std::string prepared;
  if (PreparePath(path, &prepared, true) != 0) return -1;
  if (NormalizePath(&prepared) != 0) return -1;
  HdfsClientUse use(parts);
  CallClient client(parts);
  const uint64_t chunk = ConfiguredChunkSize();
  uint64_t hint = 0;
  const int err = LibhdfsMkdirs(client, prepared, chunk != 0 ? kChunkSizeFlag : 0, mode, true,
                                chunk, sizeHint != nullptr ? &hint : nullptr);
  if (err != 0) {
    errno = err;
    return -1;
  }
  // Written only on success, so after a failure the caller's value is unchanged.
  if (sizeHint != nullptr) *sizeHint = static_cast<int32_t>(hint);
  return 0;
}

}  // namespace

int hdfsCreateDirectory(hdfsFS fs, const char *path) {
  return CreateDirectoryCommon(fs, path, nullptr, ApplyUmask(0777));
}

// Passing a null sizeHint makes this the same as hdfsCreateDirectory.
int hdfsCreateDirectory2(hdfsFS fs, const char *path, int32_t *sizeHint) {
  return CreateDirectoryCommon(fs, path, sizeHint, ApplyUmask(0777));
}
