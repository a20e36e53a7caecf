/*
 * Looks up paths for the natives, with one retry when a cached answer proves outdated. Both lookup
 * helpers share one scheme: drop the path's cached fid, then ask again with the last `Lookupfid`
 * argument true, which makes the servers walk the path.
 */
#include "jni/files/jni_path_helpers.h"

#include <cstdio>

#include "fs/ops/namespace_client.h"
#include "platform/error_numbers.h"

namespace tesk {
namespace jni {

bool SplitPath(std::string_view path, std::string *parent, std::string *name) {
  const size_t slash = path.rfind('/');
  // Only the last slash counts: "/a" gives "/" and "a", while "/a/" gives "/a" and an empty name,
  // which callers must expect.
  if (slash == std::string_view::npos) return false;
  *parent = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
  *name = std::string(path.substr(slash + 1));
  return true;
}

int LookupRetried(NamespaceClient *ops, std::string_view path, bool follow, PlainFid *fid,
                  FileAttr *attr, std::string *trail) {
  int error = ops->Lookupfid(path, fid, attr, follow, nullptr, trail);
  if (error == kNoEntry || error == kStale) {
    ops->caches().DeleteFidCache(path);
    error = ops->Lookupfid(path, fid, attr, follow, nullptr, trail, nullptr, true);
  }
  return error;
}

int RunOnPathFid(NamespaceClient *ops, std::string_view path, bool follow, std::string *trail,
                 const std::function<int(const PlainFid &)> &op, bool *lookupFailed) {
  int error = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) ops->caches().DeleteFidCache(path);
    PlainFid fid;
    trail->clear();
    error = ops->Lookupfid(path, &fid, nullptr, follow, nullptr, trail, nullptr, attempt > 0);
    if (lookupFailed != nullptr) *lookupFailed = error != 0;
    if (error != 0) break;
    error = op(fid);
    // Other answers, success included, are final; after the second attempt even 2 or 116 is
    // returned.
    if (error != kNoEntry && error != kStale) break;
  }
  return error;
}

std::string FidText(const PlainFid &fid) {
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u", fid.cid, fid.cinum, fid.uniq);
  return text;
}

}  // namespace jni
}  // namespace tesk
