// Sizes of a path: hdfsGetNameContainerSizeBytes (the container that
// holds it) and hdfsTruncate (shortening a regular file).
#include <cerrno>
#include <limits>

#include "fs/ops/xattr_calls.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_meta.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Resolves `path` (following links into other clusters): 0 or the error.
int LookupFollowing(CallClient &client, const std::string &path, PlainFid *fid,
                    FileAttr *attr) {
  // Repeats the same path after each link into another cluster, until the lookup gives a final
  // answer or Follow fails. The last component is followed, so fid and attr describe the target of
  // a symbolic link.
  for (;;) {
    std::string trail;
    const int err = client->Ops().Lookupfid(path, fid, attr, true, nullptr, &trail);
    if (err != kOtherCluster) return err;
    if (const int follow = client.Follow(&trail)) return follow;
  }
}

}  // namespace

// Writes *size through GetNameContainerSize and returns 0 or an error number. Callers should use
// the size only when the result is 0.
int getNameContainerSize(CallClient &client, const std::string &path, uint64_t *size) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs getNameContainerSize -- File %s",
             path.c_str());
  int err = 0;
  // The second attempt happens only when the size request itself reports ENOENT or ESTALE. A
  // failed lookup ends the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PlainFid fid;
    err = LookupFollowing(client, path, &fid, nullptr);
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "getNameContainerSize: Received LookupFid rpc error for file %s, error = %s(%lld)",
                 path.c_str(), ErrorText(err), static_cast<long long>(err));
      break;
    }
    // client->client is read after the lookup, because following a link works on the client and
    // the request has to go where the fid was found.
    err = GetNameContainerSize(client->client, fid, size);
    if ((err == ENOENT || err == ESTALE) && attempt == 0) {
      // The fid may have come from the cache and belong to a file that has since been replaced, so
      // the entry is dropped before the path is looked up again.
      client->Ops().caches().DeleteFidCache(path);
      continue;
    }
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Error,
                 "getNameContainerSize failed for file %s, error %s(%lld)", path.c_str(),
                 ErrorText(err), static_cast<long long>(err));
    }
    break;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Exit libhdfs getNameContainerSize -- File %s, result %d", path.c_str(),
             err == 0 ? static_cast<int>(*size) : 0);
  return err;
}

// Shortens a regular file and returns 0 or an error number. All checks come before the one request
// that changes anything, so a refused call leaves the file as it was. newLength must not be
// negative; hdfsTruncate sees to that.
int truncate(CallClient &client, const std::string &path, int64_t newLength) {
  PlainFid fid;
  FileAttr attr;
  const int err = LookupFollowing(client, path, &fid, &attr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApiSupport, Error, "truncate: File %s, LookupFid rpc error = %lld",
               path.c_str(), static_cast<long long>(err));
    return err;
  }
  if (attr.type != fs::FTRegular) {
    TESK_TRACE(LibHdfsApiSupport, Error, "Truncate failed on %llu.%llu.%llu, not a regular file",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq));
    // A directory gets its own error number, and every other type that is not a regular file gets
    // ENXIO.
    return attr.type == fs::FTDirectory ? EISDIR : ENXIO;
  }
  // For a file of 100 bytes, 101 is refused with EPERM, while 100 passes and is still sent. The
  // cast would turn -1 into the largest 64-bit value, which is why negative lengths have to be
  // stopped earlier.
  if (attr.fileSize < static_cast<uint64_t>(newLength)) {
    TESK_TRACE(
        LibHdfsApiSupport, Error,
        "Truncate to size %lu for %llu.%llu.%llu failed, new size greater than current size %lu",
        static_cast<unsigned long>(newLength), static_cast<unsigned long long>(fid.cid),
        static_cast<unsigned long long>(fid.cinum), static_cast<unsigned long long>(fid.uniq),
        static_cast<unsigned long>(attr.fileSize));
    return EPERM;
  }
  // A file open or in use through this client holds references on its
  // inode.
  InodeTable &inodes = client->Data().inodes();
  Inode *inode = inodes.GetInode(fid);
  // A fid without an inode in the table counts as zero references and passes. Only use through
  // this client shows up here, not a file that another client has open.
  if (const uint32_t refs = inode != nullptr ? inodes.StateOf(inode).ref : 0) {
    TESK_TRACE(LibHdfsApiSupport, Error,
               "Truncate failed on open file %llu.%llu.%llu, resource busy, refcount %d",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq), static_cast<int>(refs));
    return EBUSY;
  }
  SetattrChange change;
  // Only the size is assigned, so the change asks for no new owner, mode or times.
  change.size = static_cast<uint64_t>(newLength);
  const int result = client->Ops().Setattr(fid, change, true, nullptr, true);
  if (result != 0) {
    TESK_TRACE(LibHdfsApiSupport, Error,
               "Truncate to size %lu failed for %llu.%llu.%llu with error %d",
               static_cast<unsigned long>(newLength), static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq), result);
  }
  return result;
}

}  // namespace tesk

using namespace tesk;

// Returns -1 for a bad handle, a path that cannot be prepared or a size that is too large. A
// failed size request gives 0 instead, so 0 alone does not prove that a size was read.
int32_t hdfsGetNameContainerSizeBytes(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  std::string prepared;
  if (PreparePath(path, &prepared) != 0) return -1;
  TESK_TRACE(LibHdfsApi, Debug, " -- Enter libhdfs hdfsGetNameContainerSizeBytes, path = %s",
             path);
  HdfsClientUse use(parts);
  CallClient client(parts);
  uint64_t size = 0;
  // A size that was not obtained is 0, with errno left alone.
  if (getNameContainerSize(client, prepared, &size) != 0) size = 0;
  // A size the 32-bit result cannot hold is refused, never cut.
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    TESK_TRACE(LibHdfsApi, Debug,
               " -- Exit libhdfs hdfsGetNameContainerSizeBytes, path = %s, nameSize = %d",
               prepared.c_str(), -1);
    // 2147483647 is the largest size returned. One more would not fit in int32_t and could be
    // taken for a negative error result.
    errno = EOVERFLOW;
    return -1;
  }
  TESK_TRACE(LibHdfsApi, Debug,
             " -- Exit libhdfs hdfsGetNameContainerSizeBytes, path = %s, nameSize = %d",
             prepared.c_str(), static_cast<int>(size));
  return static_cast<int32_t>(size);
}

// Returns 1 on success and -1 with errno on failure, so a caller must not test for 0 as with
// hdfsDelete or hdfsRename.
int hdfsTruncate(hdfsFS fs, const char *path, tOffset newLength) {
  TESK_TRACE(LibHdfsApi, Debug, "Truncate file %s to length %lld",
             path != nullptr ? path : "(null)", static_cast<long long>(newLength));
  if (fs == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL fs");
    errno = EINVAL;
    return -1;
  }
  HdfsClient *parts = CheckFs(fs, true);
  if (parts == nullptr) return -1;
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "Path is not specified");
    errno = EINVAL;
    return -1;
  }
  // Has to come before truncate, which compares the length as an unsigned number.
  if (newLength < 0) {
    errno = EINVAL;
    return -1;
  }
  std::string prepared;
  if (PreparePath(path, &prepared) != 0) return -1;
  HdfsClientUse use(parts);
  CallClient client(parts);
  if (const int err = truncate(client, prepared, newLength)) {
    errno = err;
    return -1;
  }
  // Earlier steps may have left a value in errno even though the call succeeded, so it is cleared
  // for callers that look at it.
  errno = 0;
  return 1;
}
