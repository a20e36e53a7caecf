// Paths and lookups: hdfsGetPathInfo, hdfsExists, hdfsExists2 and
// hdfsGetPathFromFid2.
#include "hdfs/hdfs_lookup.h"

#include <cerrno>
#include <cstring>

#include "hdfs/file_info.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "hdfs/index_name.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// The cached size of a file open in this client, which counts writes
// still buffered.
void TakeOpenFileSize(HdfsClient *parts, FileAttr *attr) {
  uint64_t size = 0;
  if (parts->Data().inodes().GetOpenFileSize(attr->fid, &size) == 0) attr->fileSize = size;
}

}  // namespace

const char *ErrorText(int error) { return ApiCommonErrorString(error); }

int lookupattr(CallClient &client, const std::string &path, FileAttr *attr, PlainFid *fid) {
  bool retried = false;
  for (;;) {
    std::string trail;
    *attr = FileAttr();
    int err = client->Ops().Lookupfid(path, fid, attr, true, nullptr, &trail);
    if (err == kOtherCluster) {
      if (const int follow = client.Follow(&trail)) return follow;
      continue;
    }
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "lookupattr: File %s, LookupFid rpc error = %lld",
                 path, static_cast<long long>(err));
      return err;
    }
    if (!attr->filled) err = client->Ops().Getattr(*fid, attr);
    if (err == 0) {
      attr->fid = *fid;
      TakeOpenFileSize(client.get(), attr);
      return 0;
    }
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      client->Ops().caches().DeleteFidCache(path);
      continue;
    }
    TESK_TRACE(LibHdfsApiSupport, Error, "lookupattr failed for file %s, rpc error %s(%lld)",
               path, ErrorText(err), static_cast<long long>(err));
    return err;
  }
}

}  // namespace tesk

using namespace tesk;

hdfsFileInfo *hdfsGetPathInfo(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return nullptr;
  std::string prepared;
  if (PreparePath(path, &prepared) != 0) return nullptr;
  HdfsClientUse use(parts);
  CallClient client(parts);
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs getattr -- %s", prepared);
  FileAttr attr;
  PlainFid fid;
  if (const int err = lookupattr(client, prepared, &attr, &fid)) {
    errno = err;
    return nullptr;
  }
  hdfsFileInfo *info = MakeFileInfo(client.get(), prepared, attr, IsGlobalPath(prepared));
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs getattr -- %s", prepared);
  return info;
}

int hdfsExists(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  std::string prepared;
  if (PreparePath(path, &prepared, true) != 0) return -1;
  HdfsClientUse use(parts);
  CallClient client(parts);
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs lookupattr -- %s", prepared);
  FileAttr attr;
  PlainFid fid;
  const int err = lookupattr(client, prepared, &attr, &fid);
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs lookupattr -- %s", prepared);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int hdfsExists2(hdfsFS fs, const char *path) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return -1;
  std::string prepared;
  if (PreparePath(path, &prepared, true) != 0) return -1;
  HdfsClientUse use(parts);
  PlainFid fid;
  // One walk at the file servers, past the caches; links into other
  // clusters are not followed.
  const int err = parts->Ops().Lookupfid(prepared, &fid, nullptr, true, nullptr, nullptr,
                                         nullptr, true);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int tesk::PathOfFid(NamespaceClient &ops, const PlainFid &fid, char *path) {
  const uint32_t cid = fid.cid, cinum = fid.cinum, uniq = fid.uniq;
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs GetPathFromFid -- %llu.%llu.%llu",
             static_cast<unsigned long long>(cid), static_cast<unsigned long long>(cinum),
             static_cast<unsigned long long>(uniq));
  FileAttr attr;
  if (const int err = ops.Getattr(fid, &attr)) {
    TESK_TRACE(LibHdfsApiSupport, Error, "GetAttr failed for fid:%llu.%llu.%llu, rpc error:%s",
               static_cast<unsigned long long>(cid), static_cast<unsigned long long>(cinum),
               static_cast<unsigned long long>(uniq), ErrorText(err));
    return err;
  }
  PlainFid asked = fid;
  const bool plainRegular = attr.type == fs::FTRegular && attr.subtype == 0;
  const bool ownPath = attr.type == fs::FTDirectory || attr.type == fs::FTFidmap ||
                       attr.type == fs::FTDevice || attr.type == fs::FTOverflow || plainRegular ||
                       (attr.type == fs::FTKvstore && attr.subtype == fs::FSTKvTable);
  const bool parentPath =
      attr.type == fs::FTFilelet ||
      (attr.type == fs::FTRegular &&
       (attr.subtype == fs::FSTRegBucket || attr.subtype == fs::FSTRegSpill ||
        attr.subtype == fs::FSTRegSortedBucket)) ||
      (attr.type == fs::FTKvstore && attr.subtype >= fs::FSTKvTabletMap &&
       attr.subtype != fs::FSTKvXattr && attr.subtype != fs::FSTKvCopyCursors &&
       attr.subtype <= fs::FSTKvIndexTable);
  if (parentPath) {
    asked = attr.parentFid;
    if (asked.cid == 0) asked.cid = cid;
  } else if (!ownPath) {
    TESK_TRACE(LibHdfsApiSupport, Error,
               "GetPathFromFid failed for fid: %llu.%llu.%llu, unsupported fileType %lld, "
               "filesubType %lld",
               static_cast<unsigned long long>(cid), static_cast<unsigned long long>(cinum),
               static_cast<unsigned long long>(uniq), static_cast<long long>(attr.type),
               static_cast<long long>(attr.subtype));
    return EINVAL;
  }
  std::string found;
  int err = ops.GetMountPath(asked, nullptr, true, false, &found);
  if (err == 0 && found.empty()) err = ENOENT;
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs GetPathFromFid -- %llu.%llu.%llu",
             static_cast<unsigned long long>(cid), static_cast<unsigned long long>(cinum),
             static_cast<unsigned long long>(uniq));
  if (err != 0) return err;
  if (attr.type == fs::FTKvstore && attr.subtype == fs::FSTKvIndexTable) {
    // An index table is named by its table's path and the index's name.
    std::string index;
    err = GetSiNameFromFids(&ops, asked, fid, &index);
    AppendIndexName(&found, err == 0 ? &index : nullptr, kHdfsPathBuffer);
  }
  const size_t n = found.size() < kHdfsPathBuffer - 1 ? found.size() : kHdfsPathBuffer - 1;
  memcpy(path, found.data(), n);
  path[n] = '\0';
  return err;
}

int hdfsGetPathFromFid2(hdfsFS fs, uint32_t cid, uint32_t cinum, uint32_t uniq, char *path) {
  HdfsClient *parts = CheckFs(fs, true);
  if (parts == nullptr) return -1;
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  HdfsClientUse use(parts);
  return PathOfFid(parts->Ops(), PlainFid{cid, cinum, uniq}, path);
}
