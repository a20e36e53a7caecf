// Volumes by id and by name: the name of a volume id (through the client's
// volume-name cache or the location server) and the root directory of a
// volume a link names.
#include <cstdlib>
#include <cstring>

#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint16_t kGetattrProc = 1;
// A volume's root has this fixed cinum and uniq inside its root container, so only the container
// id has to be looked up: container 2049 gives the root 2049.16.2.
constexpr uint32_t kVolumeRootCinum = 16;
constexpr uint32_t kVolumeRootUniq = 2;
constexpr size_t kVolumeNameBuffer = 4096;

}  // namespace

// The result is a strdup copy that the caller must release with free, or null when no name was
// found. The error code itself is only traced.
char *GetVolumeName(FennClient *client, uint32_t volumeId, bool useCache) {
  TESK_TRACE(Client, Debug, "Calling GetVolumeName: volid = %lld",
             static_cast<long long>(volumeId));
  // The cache the client shares with its C API handles, when it has one.
  HdfsClient *parts = useCache && client != nullptr ? HdfsClientOf(client) : nullptr;
  // Null when useCache is false or the client has no shared parts. Both the lookup and the insert
  // below test it, so a call without the cache neither reads nor refreshes it.
  VolumeCache *names = parts != nullptr ? &parts->volumeNames : nullptr;
  if (useCache) {
    char cached[kVolumeNameBuffer];
    if (names != nullptr && names->LookupName(volumeId, cached, sizeof cached)) {
      TESK_TRACE(Client, Debug, "GetVolumeNameCache hit: Volid: %lld , Volume name: %s",
                 static_cast<long long>(volumeId), cached);
      return strdup(cached);
    }
    TESK_TRACE(Client, Debug, "GetVolumeNameCache Miss: volId: %lld",
               static_cast<long long>(volumeId));
  }
  CidCache *cache = AdminCidCacheOf(client);
  fs::FidMsg rootFid;
  std::string name;
  bool isRoot = false;
  int err =
      cache != nullptr ? cache->GetVolumeMountPoint(volumeId, &rootFid, &name, &isRoot) : kInvalid;
  // A mounted volume without a name is no answer either.
  if (err == 0 && name.empty()) err = kNoEntry;
  TESK_TRACE(Client, Debug, "GetVolumeName returns %s: %lld",
             err == 0 ? name.c_str() : "(nil)", static_cast<long long>(err));
  if (err != 0) {
    TESK_TRACE(Client, Error, "Could not get VolumeName for volid %llu",
               static_cast<unsigned long long>(volumeId));
    return nullptr;
  }
  if (names != nullptr) {
    TESK_TRACE(Client, Debug, "GetVolumeNameCache Insert: VolId: %lldVolume Name : %s",
               static_cast<long long>(volumeId), name.c_str());
    // Only a successful lookup with a name gets here. Failures are not remembered, and the next
    // call for that id asks again.
    names->Insert(volumeId, ToPlainFid(rootFid), name, isRoot);
  }
  return strdup(name.c_str());
}

// Resolves the name to a container, then fetches attributes if attr is given. The fid is written
// before that fetch, so when the fetch fails the caller has a filled fid but an untouched attr.
int GetVolumeRootFidAndAttr(FennClient *client, const char *name, int length,
                            const fs::AttrMsg *linkAttr, fs::FidMsg *fid, FileAttr *attr,
                            const fs::FidMsg &parent) {
  CidCache *cache = AdminCidCacheOf(client);
  if (cache == nullptr) return kInvalid;
  if (name == nullptr || length <= 0) return kInvalid;
  const int linkType = linkAttr != nullptr ? static_cast<int>(linkAttr->vollinkattr().type()) : 0;
  uint32_t rootCid = 0;
  // The name need not end in a zero, as length alone bounds it: "vol1/x" with length 4 looks up
  // "vol1".
  const int err = cache->GetCidForVolume(std::string(name, static_cast<size_t>(length)),
                                         linkType, linkAttr, &rootCid, &parent, false, false,
                                         nullptr);
  if (err != 0) return err;
  fid->set_cid(rootCid);
  fid->set_cinum(kVolumeRootCinum);
  fid->set_uniq(kVolumeRootUniq);
  // A null attr asks for the fid alone and saves the call to the file server.
  if (attr == nullptr) return 0;
  fs::GetattrRequest request;
  fs::GetattrResponse reply;
  *request.mutable_node() = *fid;
  const int got = client->CallFileServer("GetattrProc", kGetattrProc, *fid, false, false,
                                         &request, request.mutable_creds(), &reply,
                                         AdminReplyStatus<fs::GetattrResponse>);
  if (got != 0) return got;
  AttrMsgToFileAttr(reply.attr(), attr);
  // Set after the conversion, so the attributes carry the fid that was asked for whatever the
  // conversion left there.
  attr->fid = ToPlainFid(*fid);
  return 0;
}

}  // namespace tesk
