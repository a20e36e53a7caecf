// Directory listing: hdfsListDirectory.
#include <cerrno>
#include <new>
#include <vector>

#include "hdfs/file_info.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_paths.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// The listing of LibhdfsReaddirplus between its enter and exit lines.
hdfsFileInfo *ReadListing(CallClient &client, const std::string &path, int *count, int *error) {
  std::vector<DirEntry> entries;
  bool retried = false;
  for (;;) {
    PlainFid dir;
    std::string trail;
    int err = client->Ops().Lookupfid(path, &dir, nullptr, true, nullptr, &trail);
    if (err == kOtherCluster) {
      // A link into another cluster: its client lists the path there.
      if ((err = client.Follow(&trail)) == 0) continue;
      *error = err;
      return nullptr;
    }
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 "readdirplus: LookupFid rpc failed for dir %s, error = %lld", path,
                 static_cast<long long>(err));
      *error = err;
      return nullptr;
    }
    entries.clear();
    bool eod = false;
    err = client->Ops().Readdirplus(dir, path.c_str(), &entries, ReaddirplusOptions(), &eod);
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      client->Ops().caches().DeleteFidCache(path);
      continue;
    }
    if (err != 0) {
      TESK_TRACE(LibHdfsApiSupport, Error, "readdirplus failed for dir %s, error = %s(%lld)",
                 path, ErrorText(err), static_cast<long long>(err));
      *error = err;
      return nullptr;
    }
    break;
  }
  if (entries.empty()) return EmptyListing();
  hdfsFileInfo *infos = new (std::nothrow) hdfsFileInfo[entries.size()];
  if (infos == nullptr) {
    TESK_TRACE(LibHdfsApiSupport, Error,
               "readdirplus failed, could not create new object array for dir %s", path);
    *error = ENOMEM;
    return nullptr;
  }
  const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
  int filled = 0;
  for (const DirEntry &entry : entries) {
    const std::string full = prefix + std::string(entry.attr.Name());
    TESK_TRACE(LibHdfsApiSupport, Debug, "readdirplus: name = %s, type = %lld", full,
               static_cast<long long>(entry.attr.type));
    // A name that does not fit the path limit is left out like any entry
    // that cannot become a record.
    if (full.size() >= kHdfsPathBuffer ||
        !FillFileInfo(client.get(), full, entry.attr, false, &infos[filled])) {
      TESK_TRACE(LibHdfsApiSupport, Error,
                 "readdirplus failed, could not create hdfsFileInfo object for %s", full);
      continue;
    }
    ++filled;
  }
  if (count != nullptr) *count = filled;
  if (filled == 0) {
    delete[] infos;
    return EmptyListing();
  }
  return infos;
}

}  // namespace

// The records of the directory `path`, or null; `*error` gets 0 or the
// error number.
hdfsFileInfo *LibhdfsReaddirplus(CallClient &client, const std::string &path, int *count,
                                 int *error) {
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs readdirplus -- %s", path);
  if (count != nullptr) *count = 0;
  *error = 0;
  hdfsFileInfo *infos = ReadListing(client, path, count, error);
  TESK_TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs readdirplus -- %s", path);
  return infos;
}

}  // namespace tesk

using namespace tesk;

hdfsFileInfo *hdfsListDirectory(hdfsFS fs, const char *path, int *numEntries) {
  HdfsClient *parts = CheckFs(fs);
  if (parts == nullptr) return nullptr;
  std::string prepared;
  if (PreparePath(path, &prepared, true) != 0) return nullptr;
  HdfsClientUse use(parts);
  CallClient client(parts);
  int error = 0;
  hdfsFileInfo *infos = LibhdfsReaddirplus(client, prepared, numEntries, &error);
  if (error != 0) errno = error;
  return infos;
}
