// One extended attribute of a file or directory, by path.
#include <cerrno>
#include <cstring>

#include "fs/ops/xattr_calls.h"
#include "hdfs/hdfs_meta.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The handle and path checks and the path walk: the client, or null with
// errno.
HdfsClient *ResolveXattrPath(hdfsFS fs, const char *path, bool setting, const char *name,
                             const void *value, size_t valueLength, PlainFid *fid) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return nullptr;
  if (path == nullptr || *path == '\0') {
    TESK_TRACE(LibHdfsApi, Error, "NULL or Invalid path");
    errno = EINVAL;
    return nullptr;
  }
  std::string prepared;
  if (PreparePath(path, &prepared) != 0) return nullptr;
  // Setting needs a name and a non-empty value, so an empty attribute cannot be stored through
  // this call. Arguments are checked before the path walk, which a bad call therefore never
  // starts.
  if (setting && (name == nullptr || value == nullptr || valueLength == 0)) {
    TESK_TRACE(LibHdfsApi, Error, "NULL name or value or value length");
    errno = EINVAL;
    return nullptr;
  }
  if (!setting && name == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL name");
    errno = EINVAL;
    return nullptr;
  }
  // Turns the path into the file id that the attribute calls work on; the lookup's error becomes
  // errno.
  const int err = parts->Ops().Lookupfid(prepared, fid, nullptr, true, nullptr, nullptr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Failed to do path walk");
    errno = err;
    return nullptr;
  }
  return parts;
}

}  // namespace

}  // namespace tesk

using namespace tesk;

// Returns the attribute's length, or -1 with errno set. The value is fetched whole into a string
// first, so the caller's buffer is written only when all of it fits.
int hdfsGetXattr(hdfsFS fs, const char *path, const char *name, void *value, size_t size) {
  PlainFid fid;
  HdfsClient *parts = ResolveXattrPath(fs, path, false, name, nullptr, 0, &fid);
  if (parts == nullptr) return -1;
  HdfsClientUse use(parts);
  std::string got;
  if (const int err = GetXAttr(parts->client, fid, name, &got)) {
    errno = err;
    return -1;
  }
  // A null buffer with size 0 asks for the length alone, so a caller can allocate and call again.
  if (value == nullptr && size == 0) return static_cast<int>(got.size());
  // No partial value is given: 10 bytes into a buffer of 4 fail with ERANGE.
  if (value == nullptr || size < got.size()) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(value, got.data(), got.size());
  return static_cast<int>(got.size());
}

int hdfsSetXattr(hdfsFS fs, const char *path, const char *name, size_t nameLength,
                 const void *value, size_t valueLength) {
  PlainFid fid;
  HdfsClient *parts = ResolveXattrPath(fs, path, true, name, value, valueLength, &fid);
  if (parts == nullptr) return -1;
  HdfsClientUse use(parts);
  // The name ends at its first NUL or after nameLength bytes, whichever comes first: "user.a" with
  // nameLength 4 gives "user". The value may hold NUL bytes, since its length is taken as given.
  const std::string_view attrName(name, strnlen(name, nameLength));
  if (const int err = SetXAttr(parts->client, fid, attrName,
                               std::string_view(static_cast<const char *>(value), valueLength),
                               nullptr)) {
    errno = err;
    return -1;
  }
  return 0;
}
