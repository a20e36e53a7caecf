/*
 * Resolves a path to a file id by the cheaper of two routes. The path cache is probed for the
 * whole path, then for its directory; the probes only choose the route, and the id returned comes
 * from Lookupfid. LookupFailed gives failures of the file itself their log level, while a failure
 * of the directory is logged where it happens.
 */
#include "table/admin/gateway_file.h"

#include "fs/ops/namespace_client.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace tesk {

FennClient *GatewayFileClient(NamespaceClient *names) { return names->client(); }

namespace {

// A failed look-up of the file itself: quiet for the errors a caller
// expects, at ERROR for the others.
int LookupFailed(const std::string &path, int error) {
  // Zero passes through silently, so callers can wrap a lookup directly in this function and
  // return what it gives.
  if (error == 0) return 0;
  if (error == kOtherClusterPathError || error == kQuietLookupError ||
      error == kTierOverwriteError) {
    TESK_TRACE(Client, Debug, "GetGatewayIps failed for file %s, LookupFid error %s(%lld)",
               path.c_str(), ApiCommonErrorString(error), (long long)error);
  } else {
    TESK_TRACE(Client, Error, "GetGatewayIps failed for file %s, LookupFid error %s(%lld)",
               path.c_str(), ApiCommonErrorString(error), (long long)error);
  }
  return error;
}

}  // namespace

int ResolveGatewayFile(NamespaceClient *names, const std::string &path, uint32_t uid,
                       PlainFid *fid) {
  ClientNameCaches &caches = names->caches();
  PlainFid cached;
  // `cached` is not used further. A hit just says that the whole path is worth looking up
  // directly.
  if (caches.LookupFidCache(path, &cached, uid)) {
    return LookupFailed(path, names->Lookupfid(path, fid, nullptr, true, nullptr, nullptr));
  }
  TESK_TRACE(Client, Debug, ">GetGatewayIps: file %s not found in cache", path.c_str());
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return LookupFailed(path, names->Lookupfid(path, fid, nullptr, true, nullptr, nullptr));
  }
  // A directory text too long for the path limit takes the whole-path route.
  const std::string parent = path.substr(0, slash);
  PlainFid parentFid;
  // The size test stands first, so an overlong directory is never looked for in the cache. For
  // "/a/b/t" the directory is "/a/b" and the name "t".
  if (parent.size() > kMaxPathBytes || !caches.LookupFidCache(parent, &parentFid, uid)) {
    TESK_TRACE(Client, Debug, ">GetGatewayIps: parent dir %s not found in cache", parent.c_str());
    return LookupFailed(path, names->Lookupfid(path, fid, nullptr, true, nullptr, nullptr));
  }
  // Replaces the id from the cache probe with the looked-up one. An error returns directly,
  // without LookupFailed, so the failure gets one line, naming the directory lookup.
  if (const int error = names->Lookupfid(parent, &parentFid, nullptr, true, nullptr, nullptr)) {
    TESK_TRACE(Client, Debug, "GetGatewayIps failed for file %s, parent LookupFid error %s(%lld)",
               path.c_str(), ApiCommonErrorString(error), (long long)error);
    return error;
  }
  std::string trail;
  // Only the last component is looked up, relative to `parentFid`, so the directory has to be
  // resolved first.
  const int error =
      names->Lookupfid(path.substr(slash + 1), fid, nullptr, true, &parentFid, &trail);
  // Stored under `uid` and only after success; a later call for the same path and user can then
  // take the whole-path route.
  if (error == 0) caches.InsertFidCache(path, *fid, uid);
  return LookupFailed(path, error);
}

}  // namespace tesk
