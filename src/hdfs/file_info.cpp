/*
 * Builds file-information records from a file's attributes and releases them. MakeFileInfo
 * allocates a one-element array and has FillFileInfo fill it, so a single record goes back through
 * hdfsFreeFileInfo just as a longer array does. A filled record owns its three strings. An empty
 * listing is one static record shared by its callers.
 */
#include "hdfs/file_info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/cache/id_name_tables.h"
#include "fs/client/user_lookup.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_paths.h"
#include "platform/trace.h"

namespace tesk {
namespace {

constexpr int64_t kDefaultBlockSize = 1073741824;

char *NewText(const std::string &text) {
  char *copy = new (std::nothrow) char[text.size() + 1];
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The name comes from strdup and the other two from new[], so each needs its own kind of release.
// Both kinds accept null, which lets a partly filled record pass through here.
void FreeStrings(hdfsFileInfo *info) {
  free(info->mName);
  delete[] info->mOwner;
  delete[] info->mGroup;
  info->mName = info->mOwner = info->mGroup = nullptr;
}

}  // namespace

bool FillFileInfo(HdfsClient *parts, const std::string &path, const FileAttr &attr,
                  bool globalName, hdfsFileInfo *info) {
  // Overwrites the old pointers without freeing them, so the record must not own strings yet.
  memset(info, 0, sizeof(*info));
  info->mKind = attr.type == fs::FTDirectory ? kObjectKindDirectory : kObjectKindFile;
  std::string name = path;
  if (globalName) {
    const char *cluster = parts->client->clusterName();
    // The record of a global path keeps the path as it was given.
    if (!IsGlobalPath(path)) name = std::string("/tesk/") + (cluster ? cluster : "") + "/" + path;
  }
  info->mName = strdup(name.c_str());
  // Integer division drops the remainder: 1999 is stored as 1.
  info->mLastMod = static_cast<tTime>(attr.mtime / 1000);
  info->mSize = static_cast<tOffset>(attr.fileSize);
  info->mReplication = static_cast<short>(attr.replication);
  info->mBlockSize = attr.chunkSize == 0 ? kDefaultBlockSize : static_cast<tOffset>(attr.chunkSize);
  info->mOwner = NewText(GetUserName(attr.uid));
  info->mGroup = NewText(GetGroupNameForGid(attr.gid));
  info->mPermissions = static_cast<short>(attr.mode);
  info->mLastAccess = static_cast<tTime>(attr.atime / 1000);
  if (info->mName == nullptr || info->mOwner == nullptr || info->mGroup == nullptr) {
    FreeStrings(info);
    errno = ENOMEM;
    return false;
  }
  return true;
}

hdfsFileInfo *MakeFileInfo(HdfsClient *parts, const std::string &path, const FileAttr &attr,
                           bool globalName) {
  hdfsFileInfo *info = new (std::nothrow) hdfsFileInfo[1];
  if (info == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!FillFileInfo(parts, path, attr, globalName, info)) {
    delete[] info;
    errno = ENOMEM;
    return nullptr;
  }
  return info;
}

hdfsFileInfo *EmptyListing() {
  static hdfsFileInfo empty[1];
  return empty;
}

}  // namespace tesk

using namespace tesk;

void hdfsFreeFileInfo(hdfsFileInfo *infos, int numEntries) {
  if (infos == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL hdfsInfo");
    errno = EINVAL;
    return;
  }
  if (numEntries <= 0) {
    TESK_TRACE(LibHdfsApi, Error, "numEntries should be greater than 0");
    errno = EINVAL;
    return;
  }
  if (infos == EmptyListing()) return;  // nothing was allocated
  // The count must match the array: a smaller one leaks strings, a larger one reads past the end.
  for (int i = 0; i < numEntries; ++i) FreeStrings(&infos[i]);
  delete[] infos;
}
