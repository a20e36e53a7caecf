// Queries about containers: the containers of a volume (location server),
// the inodes of a container (its file server), and the read-write
// container behind a snapshot container.
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/client/request_line.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/cluster_defaults.h"

namespace tesk {

namespace {

// The procedure number ContainerGetInodes hands to CallFileServer; the quoted name passed beside
// it there must stay in step with it.
constexpr uint16_t kContainerGetInodesProc = 90;
// Stands in for a server's answer when AdminCidCacheOf gives null, so both location server queries
// below report the same error without sending anything.
constexpr int kNoLocationCache = kInvalid;

}  // namespace

// Pages by container id: the next page starts one past the last id returned, which skips nothing
// only while the reply lists ids in ascending order. A caller loops while *more is true and must
// set *count to its room again before each call, because it comes back as the number delivered. On
// an error *count, *startCid and *more are left as they were.
int GetContainerList(FennClient *client, uint32_t volumeId, bool fullRecords, uint32_t *cids,
                     int *count,
                     google::protobuf::RepeatedPtrField<fs::grix::ContainerInfo> *records,
                     uint32_t *startCid, bool *more) {
  TESK_TRACE(Client, Debug, "GetContainerList, volId: %d", static_cast<int>(volumeId));
  CidCache *cache = AdminCidCacheOf(client);
  if (cache == nullptr) return kNoLocationCache;
  fs::grix::VolumeContainersMapRequest request;
  fs::grix::VolumeContainersMapResponse reply;
  request.set_volumeid(static_cast<int32_t>(volumeId));
  request.set_startcontainerid(static_cast<int32_t>(*startCid));
  request.set_maxcontainers(*count);
  if (fullRecords) request.set_fullcontainerinfo(true);
  // Full records are the master's to give.
  const int err =
      cache->BraskGwSendReqToGrix(fs::grix::VolumeContainersMapProc, request, &reply, fullRecords);
  if (err != 0) return err;
  // The call can succeed while the server refuses the request, so the status inside the reply is
  // tested separately from the call's own error.
  if (reply.status() != 0) return reply.status();
  // Never more than the caller made room for.
  const int wanted = *count;
  // With room for 2 and a reply holding 5, 7 and 9, got is 2, *startCid becomes 8 and *more is
  // true, so 9 comes with the next page.
  const int got = reply.containers_size() < wanted ? reply.containers_size() : wanted;
  *count = got;
  // An empty page has no last id to go on from, so *startCid stays where it was.
  if (got > 0) *startCid = static_cast<uint32_t>(reply.containers(got - 1).cid()) + 1;
  *more = reply.hasmorecontainers() || got < reply.containers_size();
  for (int i = 0; i < got; ++i) {
    if (fullRecords) {
      // `records` may be null: the count and the next start are still reported. `cids` has no such
      // check and needs room for *count ids.
      if (records != nullptr) *records->Add() = reply.containers(i);
    } else {
      cids[i] = static_cast<uint32_t>(reply.containers(i).cid());
    }
  }
  TESK_TRACE(Client, Debug,
             "GetContainerList, volId: %d, numCntrs: %d, startContainerId: %d, "
             "hasMoreContainers: %d",
             static_cast<int>(volumeId), *count, static_cast<int>(*startCid),
             static_cast<int>(*more));
  return 0;
}

// The container is addressed by a fid of its cid with both other parts 0, used as the request's
// field and as the target of the call. `startInode` comes by value, so unlike GetContainerList the
// caller works out the next start itself. On an error *count, *more and `inodes` are untouched.
int ContainerGetInodes(FennClient *client, uint32_t cid, uint32_t startInode, int *count,
                       bool *more, fs::MiniInodeMsg *inodes) {
  TESK_TRACE(Client, Debug, "ContainerGetInodes: cid: %d", static_cast<int>(cid));
  fs::ContainerGetInodesRequest request;
  fs::ContainerGetInodesResponse reply;
  fs::FidMsg *fid = request.mutable_containerfid();
  fid->set_cid(cid);
  fid->set_cinum(0);
  fid->set_uniq(0);
  request.set_start(startInode);
  request.set_count(static_cast<uint32_t>(*count));
  request.set_flag6(true);
  const int err =
      client->CallFileServer("ContainerGetInodesProc", kContainerGetInodesProc, *fid, true, false,
                             &request, request.mutable_creds(), &reply,
                             AdminReplyStatus<fs::ContainerGetInodesResponse>,
                             [cid](RequestLineUse use) {
                               TESK_REQUEST_LINE(use, "ContainerGetInodesProc for cid %d",
                                                 static_cast<int>(cid));
                             });
  if (err != 0) {
    TESK_TRACE(Client, Error, " ContainerGetInodesProc failed with err %d for cid %d", err,
               static_cast<int>(cid));
    return err;
  }
  const int wanted = *count;
  // The smaller of the two bounds the copy, since `inodes` has room for *count entries and no
  // more.
  const int got = reply.inodes_size() < wanted ? reply.inodes_size() : wanted;
  for (int i = 0; i < got; ++i) inodes[i] = reply.inodes(i);
  *count = got;
  // Inodes the caller had no room for are still to come.
  *more = reply.flag2() || got < reply.inodes_size();
  return 0;
}

namespace {

// The location server's record of container `cid` for the calling user.
int LookupContainerRecord(FennClient *client, uint32_t cid,
                          fs::grix::ContainerLookupResponse *reply) {
  fs::grix::ContainerLookupRequest request;
  request.add_cids(static_cast<int32_t>(cid));
  request.set_flag11(true);
  // No request leaves without the caller's credentials.
  if (const int err = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "GetRWContainerId: AddCredentials failed with err %d, cid: %u", err,
               cid);
    return err;
  }
  CidCache *cache = AdminCidCacheOf(client);
  int err = cache == nullptr
                ? kNoLocationCache
                : cache->BraskGwSendReqToGrix(fs::grix::ContainerLookupProc, request, reply, false);
  // The reply's status is looked at only when the call itself worked, so an earlier error is not
  // replaced by it.
  if (err == 0 && reply->status() != 0) err = reply->status();
  if (err != 0)
    TESK_TRACE(Client, Error, "ContainerLookupProc failed with err %d, cid: %u", err, cid);
  return err;
}

}  // namespace

// Only a cid that IsSnapshotCidOrEnd accepts costs a request; another cid is returned as it came,
// with *error 0. `error` is written on every path and must not be null.
uint32_t GetRWContainerId(FennClient *client, uint32_t cid, int *error) {
  TESK_TRACE(Client, Debug, "Enter GetRWContainerId, cid: %d", static_cast<int>(cid));
  uint32_t rwCid = cid;
  int err = 0;
  if (IsSnapshotCidOrEnd(cid)) {
    // Cleared before the lookup so that each failing path below returns 0 instead of the
    // snapshot's own id.
    rwCid = 0;
    fs::grix::ContainerLookupResponse reply;
    err = LookupContainerRecord(client, cid, &reply);
    if (err == 0 && reply.containers_size() > 0 && reply.containers(0).has_rwcid()) {
      rwCid = static_cast<uint32_t>(reply.containers(0).rwcid());
    } else if (err == 0) {
      // The server answered, but with no record or with one lacking a read-write cid; without this
      // the caller would get 0 together with a success.
      err = kNoEntry;
    }
  }
  TESK_TRACE(Client, Debug, "Exit GetRWContainerId, cid: %u, rwCid: %u, err: %d", cid, rwCid, err);
  *error = err;
  return rwCid;
}

}  // namespace tesk
