// Open files: hdfsOpenFile, hdfsCloseFile, hdfsSeek, hdfsTell,
// hdfsAvailable, hdfsFlush and the read statistics.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "hdfs/client_registry.h"
#include "hdfs/hdfs_create.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_io_checks.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_read_ahead.h"
#include "hdfs/retired_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace {

constexpr int32_t kBlockSizeUnit = 65536;

// The stream type of the open flags: read-only, else write-only (also
// when both write bits are set), else read-write.
uint32_t StreamTypeOf(int flags) {
  if ((flags & (O_WRONLY | O_RDWR)) == 0) return INPUT_STREAM;
  if ((flags & O_WRONLY) != 0) return OUTPUT_STREAM;
  return READ_WRITE_STREAM;
}

// Opens the existing file `path`, following links into other clusters.
Inode *LibhdfsOpen(CallClient &client, const std::string &path, int *err) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs Open -- %s", path);
  Inode *inode = nullptr;
  for (;;) {
    std::string trail;
    // An answer of kOtherCluster means the path leads into another cluster, whose target is in
    // `trail`. Follow then changes the client behind `client`, and the same path is opened again
    // there. Follow refuses the ninth hop with ELOOP, which ends a circle of links.
    inode = client->Ops().Open(path, err, false, &trail, nullptr);
    if (*err == kOtherCluster && inode == nullptr) {
      if ((*err = client.Follow(&trail)) == 0) continue;
    }
    break;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, "-- Exit libhdfs Open -- %s, inode %p, err %lld", path,
             static_cast<void *>(inode), static_cast<long long>(*err));
  // Callers copy err into errno, so a null inode has to come with a nonzero error.
  if (inode == nullptr && *err == 0) *err = EIO;
  return inode;
}

// A directory is never opened as a file: its inode goes back, EISDIR.
void RefuseDirectory(CallClient &client, Inode **inode, int *err) {
  if (*inode == nullptr || (*inode)->CachedAttr().type != fs::FTDirectory) return;
  client->Data().CloseInode(*inode, false);
  *inode = nullptr;
  *err = EISDIR;
}

// Takes the object out of its client's set before freeing it, so that FlushOpenWriters, walking
// the set under the same lock, meets no freed object. The failure exits of OpenCommon call it
// before the object was inserted; erasing an absent entry does nothing. The client and the
// reference flag are copied first because they are needed after the delete.
void DestroyImpl(HdfsFileImpl *impl) {
  HdfsClient *parts = impl->parts_;
  const bool heldReference = impl->ownReference_;
  if (parts != nullptr) {
    std::lock_guard<std::mutex> lock(parts->filesLock);
    parts->files.erase(impl);
  }
  delete impl;
  // Last: the client may go with its last file.
  if (parts != nullptr) CountFileClosed(parts, heldReference);
}

// Checks the arguments, opens or creates the inode, builds the file object around it and enters
// that in its client's set near the end. The handle is allocated early, so each later failure has
// to delete it before returning null.
hdfsFile OpenCommon(hdfsFS fs, const char *path, int flags, short replication, tSize blocksize,
                    int32_t *sizeHint) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return nullptr;
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "NULL or Invalid path");
    errno = EINVAL;
    return nullptr;
  }
  if (blocksize < 0) {
    TESK_TRACE(LibHdfsApi, Error, "blocksize cannot be negative");
    errno = EINVAL;
    return nullptr;
  }
  // 65536 and 131072 pass, while 100000 leaves 34464 and is refused. 0 passes too and selects the
  // configured chunk size further down.
  if (blocksize % kBlockSizeUnit != 0) {
    TESK_TRACE(LibHdfsApi, Error, "blocksize should be either 0 or a multiple of 65536");
    errno = EINVAL;
    return nullptr;
  }
  std::string prepared;
  if (PreparePath(path, &prepared, true) != 0) return nullptr;
  hdfsFile file = new (std::nothrow) hdfsFile_internal;
  if (file == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  HdfsClientUse use(parts);
  CallClient client(parts);
  const uint32_t mode = ApplyUmask(0777);
  const uint32_t type = StreamTypeOf(flags);
  const bool append = (flags & O_APPEND) != 0;
  int err = 0;
  Inode *inode = nullptr;
  uint64_t hint = 0;
  if (type == INPUT_STREAM) {
    inode = LibhdfsOpen(client, prepared, &err);
    RefuseDirectory(client, &inode, &err);
  } else {
    const uint64_t configured = ConfiguredChunkSize();
    const uint64_t chunk = blocksize != 0 ? static_cast<uint64_t>(blocksize) : configured;
    const int chunkFlag = chunk != 0 ? kChunkSizeFlag : 0;
    inode = LibhdfsCreate(client, prepared, chunkFlag, mode, !append && (flags & O_EXCL) == 0,
                          replication, chunk, &err, sizeHint != nullptr ? &hint : nullptr);
    // An existing file opens as it is, unless the caller asked for a new
    // one only.
    if (inode == nullptr && err == EEXIST && (flags & O_EXCL) == 0) {
      // The hint belongs to a create; a file that was already there reports 0.
      hint = 0;
      inode = LibhdfsOpen(client, prepared, &err);
      RefuseDirectory(client, &inode, &err);
    }
  }
  if (inode == nullptr) {
    delete file;
    errno = err;
    return nullptr;
  }
  auto *impl = new HdfsFileImpl;
  impl->Init(inode, HdfsReadAheadQueue());
  // Taken from the CallClient and not from `fs`: after a followed link the inode belongs to the
  // other cluster's client, and reads, flushes and the close must go there.
  impl->parts_ = client.get();
  impl->RecordIdentity();
  impl->type_ = type;
  // Counted before the first failure exit below, since DestroyImpl counts the file down again with
  // the flag kept here.
  impl->ownReference_ = CountFileOpen(client.get(), parts);
  if (type != INPUT_STREAM && append) impl->SeekToEnd();
  if (type != INPUT_STREAM && sizeHint != nullptr) *sizeHint = static_cast<int32_t>(hint);
  const int32_t pages = impl->SetupReadAhead();
  // Access bits: 1 read, 4 modify.
  const int32_t access = (flags & O_RDWR) != 0 ? 5 : (flags & O_WRONLY) != 0 ? 4 : 1;
  // The rights are checked on an inode that is already open, so a refusal has to undo the open:
  // the inode goes back first, while the file still counts on its client, then the object, then
  // the handle.
  err = client->Ops().CheckAccess(inode->primaryFid(), access);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Open failed for file %s, err %d", prepared, err);
    client->Data().CloseInode(inode, true);
    DestroyImpl(impl);
    delete file;
    errno = err;
    return nullptr;
  }
  if (impl->AttachClient(client.get(), type, pages) != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Unable to create ra cache for file %s", prepared);
    client->Data().CloseInode(inode, true);
    DestroyImpl(impl);
    delete file;
    errno = ENOMEM;
    return nullptr;
  }
  {
    // Entered only after the steps that can fail, so a refused open is not seen by
    // FlushOpenWriters or CloseOpenFiles.
    std::lock_guard<std::mutex> lock(impl->parts_->filesLock);
    impl->parts_->files.insert(impl);
  }
  impl->handle_ = file;
  file->impl = impl;
  file->type = type;
  return file;
}

// The file's object, or null with errno 22 and the log line.
HdfsFileImpl *ImplOf(hdfsFile file) {
  if (file == nullptr || file->impl == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Invalid file object");
    errno = EINVAL;
    return nullptr;
  }
  return file->impl;
}

}  // namespace

int FlushOpenWriters(HdfsClient *parts) {
  // Held throughout: a file closing meanwhile waits to leave the set.
  std::lock_guard<std::mutex> lock(parts->filesLock);
  int first = 0;
  for (HdfsFileImpl *file : parts->files) {
    if ((file->type() & OUTPUT_STREAM) == 0) continue;
    // One failure does not stop the rest: with errors 5 and then 28 both files were tried and 5 is
    // returned. The error is read from errno at once, before the next flush can change it.
    if (file->FlushWrites() != 0 && first == 0) first = errno;
  }
  return first;
}

void CloseOpenFiles(HdfsClient *parts) {
  std::vector<HdfsFileImpl *> files;
  {
    // The set is copied and the lock let go before any close, because DestroyImpl takes the same
    // non-recursive mutex and erases from the set.
    std::lock_guard<std::mutex> lock(parts->filesLock);
    files.assign(parts->files.begin(), parts->files.end());
  }
  for (HdfsFileImpl *impl : files) {
    if (hdfsFile handle = impl->handle_) {
      // The caller still holds the handle, so it stays allocated: the null object makes later
      // calls fail with errno 22, and the flag lets hdfsCloseFile retire it.
      handle->impl = nullptr;
      handle->closedWithConnection = true;
    }
    const std::string name(impl->inode() != nullptr ? impl->inode()->CachedAttr().Name() : "");
    if (const int err = impl->Close(true)) {
      TESK_TRACE(LibHdfsApi, Error, "Disconnect: closing file %s failed, error %d", name.c_str(),
                 err);
    }
    DestroyImpl(impl);
  }
}

// Checks the connection first and then the file, each on its own. They are not compared with each
// other, because a file reached through a link belongs to another client than that of `fs`.
HdfsFileImpl *CheckedImpl(hdfsFS fs, hdfsFile file) {
  if (CheckFs(fs) == nullptr) return nullptr;
  return ImplOf(file);
}

}  // namespace tesk

using namespace tesk;

hdfsFile hdfsOpenFile(hdfsFS fs, const char *path, int flags, int, short replication,
                      tSize blocksize) {
  return OpenCommon(fs, path, flags, replication, blocksize, nullptr);
}

hdfsFile hdfsOpenFile2(hdfsFS fs, const char *path, int flags, int, short replication,
                       tSize blocksize, int32_t *sizeHint) {
  return OpenCommon(fs, path, flags, replication, blocksize, sizeHint);
}

int hdfsCloseFile(hdfsFS fs, hdfsFile file) {
  // Tested before `fs` is looked at, because the connection that closed the file may be gone by
  // now.
  if (file != nullptr && file->closedWithConnection) {
    // Its file went with the last handle of its private connection.
    RetireFileHandle(file);
    errno = EBADF;
    return -1;
  }
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return -1;
  // Cut before the close, so that a later call with this handle finds no object instead of a freed
  // one.
  file->impl = nullptr;
  const int err = impl->Close(true);
  DestroyImpl(impl);
  // Retired after a failed close as well: -1 reports the error, but the object is gone and the
  // close cannot be repeated.
  RetireFileHandle(file);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos) {
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return -1;
  if (desiredPos < 0) {
    TESK_TRACE(LibHdfsApi, Error, "desiredPos cannot be negative");
    errno = EINVAL;
    return -1;
  }
  impl->SetPosition(static_cast<uint64_t>(desiredPos));
  return 0;
}

tOffset hdfsTell(hdfsFS fs, hdfsFile file) {
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return -1;
  return static_cast<tOffset>(impl->GetPosition());
}

int hdfsAvailable(hdfsFS fs, hdfsFile file) {
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return -1;
  FileOpScope op(impl);
  if (!impl->CheckUsable()) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(impl->inode()->fileSize());
}

int hdfsFlush(hdfsFS fs, hdfsFile file) {
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return -1;
  if ((impl->type() & OUTPUT_STREAM) == 0) {
    TESK_TRACE(LibHdfsApi, Error, "For a flush operation, file->type should be OUTPUT_STREAM");
    errno = EINVAL;
    return -1;
  }
  return impl->FlushWrites();
}

int hdfsFileGetReadStatistics(hdfsFile file, struct hdfsReadStatistics **stats) {
  HdfsFileImpl *impl = ImplOf(file);
  if (impl == nullptr || stats == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Comes from calloc because hdfsFileFreeReadStatistics gives it back with free(). The caller
  // owns the record.
  auto *record = static_cast<hdfsReadStatistics *>(calloc(1, sizeof(hdfsReadStatistics)));
  if (record == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  record->totalBytesRead = impl->totalBytesRead_;
  record->totalLocalBytesRead = impl->localBytesRead_;
  *stats = record;
  return 0;
}

int64_t hdfsReadStatisticsGetRemoteBytesRead(const struct hdfsReadStatistics *stats) {
  if (stats == nullptr) return 0;
  // With 1000 bytes in total and 300 of them local the answer is 700.
  return static_cast<int64_t>(stats->totalBytesRead - stats->totalLocalBytesRead);
}

void hdfsFileFreeReadStatistics(struct hdfsReadStatistics *stats) { free(stats); }
