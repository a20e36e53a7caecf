/*
 * Walks a directory tree depth first, handing an entry to the caller's function before descending
 * into it. ForEachDirEntry resolves the starting path through DirWalkVisit, reads each directory
 * in pages, and calls itself for subdirectories with the fid and attributes already in hand. Below
 * the start, DirWalkVisit runs just for symbolic links, replacing the link's fid and attributes
 * with the target's. The stop flag, the depth and the resolver live in the one DirWalkCallback
 * that all levels share, so Init must run before a walk.
 */
#include "fs/ops/dir_walk.h"

#include <cerrno>

#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int kTooManyLinks = kAlready;
constexpr int32_t kWalkBatch = 5000;

}  // namespace

int DirWalkVisit(DirWalkCallback *callback, const std::string &path, PlainFid *fidOut,
                 FileAttr *attrOut, NamespaceClient **client) {
  std::string current = path;
  bool retried = false;
  int switches = 0;
  for (;;) {
    std::string trail;
    const int err = (*client)->Lookupfid(current, fidOut, attrOut, true, nullptr, &trail);
    // A cached fid may be out of date, so the first ENOENT or ESTALE drops the cache entry and
    // asks once more. A second one is returned to the caller.
    if ((err == ENOENT || err == ESTALE) && !retried) {
      retried = true;
      (*client)->caches().DeleteFidCache(current);
      continue;
    }
    if (err != kOtherCluster || trail.empty() || !callback->resolver_) return err;
    // Two clusters whose links lead into each other would switch for ever.
    if (++switches > kMaxDirWalkClusterSwitches) return kTooManyLinks;
    std::string inCluster;
    NamespaceClient *other = callback->resolver_(trail, &inCluster);
    if (other == nullptr) return kOtherCluster;
    TESK_TRACE(Client, Debug, "ForEachDirEntry: File %s, LookupFid rpc error = EDIFFCLUSTER %lld",
               current.c_str(), static_cast<long long>(err));
    *client = other;
    current = inCluster;
    // The path is now one of another cluster, which gets its own single retry.
    retried = false;
  }
}

int ForEachDirEntry(DirWalkCallback *callback, NamespaceClient *client, const PlainFid *dirFid,
                    const std::string &path, FileAttr *attr) {
  if (attr == nullptr && dirFid != nullptr) return EINVAL;
  if (path.size() + 1 > kMaxPathBytes + 1) return EINVAL;
  int result = 0;
  PlainFid dir;
  if (attr == nullptr) {
    FileAttr own;
    if (const int err = DirWalkVisit(callback, path, &dir, &own, &client)) return err;
    DirWalkEntry entry{client, nullptr, dir, &path, &own, callback};
    result = callback->function_(entry, callback->userData_);
    if (callback->stop_ || !callback->recursive_) return result;
  } else {
    dir = *dirFid;
  }
  // The start is at depth 0, so levels 0 to 255 are listed and a directory at depth 256 is not.
  // This bounds the descent through a link that leads back to an ancestor.
  if (callback->depth_ >= kMaxDirWalkDepth) return kTooManyLinks;
  uint64_t cookie = 0;
  bool eod = false;
  while (!eod) {
    std::vector<DirEntry> batch;
    result = client->Readdirlite(dir, path.c_str(), &batch, true, kWalkBatch, cookie, true, false,
                                 true, &eod);
    if (result != 0) {
      TESK_TRACE(Client, Error, "readdirlite failed for dir %s, error = %s(%lld)", path.c_str(),
                 ApiCommonErrorString(result), static_cast<long long>(result));
      return result;
    }
    if (batch.empty() && !eod) return EIO;  // a full batch always holds an entry
    for (DirEntry &e : batch) {
      // Taken before any skip below, so the next page starts after the last entry of this one.
      cookie = e.cookie;
      const std::string name(e.attr.Name());
      const char *separator = !path.empty() && path.back() == '/' ? "" : "/";
      const std::string child = path + separator + name;
      if (child.size() > kMaxPathBytes) {
        TESK_TRACE(Client, Error,
                   "readdirlite failed, File Path too long,Parent Fid %llu.%llu.%llu, Parent Path: "
                   "%s FileName: %s",
                   static_cast<unsigned long long>(dir.cid),
                   static_cast<unsigned long long>(dir.cinum),
                   static_cast<unsigned long long>(dir.uniq), path.c_str(), name.c_str());
        result = ENAMETOOLONG;
        continue;
      }
      // Kept per entry: a link into another cluster must not change the client used for its
      // siblings or for the next page.
      NamespaceClient *entryClient = client;
      PlainFid fid = e.attr.fid;
      FileAttr &attrs = e.attr;
      if (attrs.type == fs::FTSymlink) {
        const int err = DirWalkVisit(callback, child, &fid, &attrs, &entryClient);
        if (err != 0) {
          TESK_TRACE(Client, Error, "ForEachDirEntry: File %s, LookupFid rpc error = %lld",
                     child.c_str(), static_cast<long long>(err));
          return err;
        }
      }
      DirWalkEntry entry{entryClient, &dir, fid, &child, &attrs, callback};
      result = callback->function_(entry, callback->userData_);
      if (callback->stop_) return result;
      if (attrs.type == fs::FTDirectory) {
        ++callback->depth_;
        // Non-null attributes tell the nested call that this directory was already resolved and
        // visited, so it goes straight to listing.
        result = ForEachDirEntry(callback, entryClient, &fid, child, &attrs);
        --callback->depth_;
        if (callback->stop_) return result;
      }
    }
  }
  return result;
}

}  // namespace tesk
