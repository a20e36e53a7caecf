/*
 * Answers questions about tiered data by asking the file servers, the tiering gateway and GRIX.
 * The container queries are single admin calls that fold the reply's status into the result. The
 * offload check pages through a file's blocks and, for a mirror, asks the gateway about the VCDs
 * they name. The gateway address of a volume is kept on the client under tierGatewayLock, which
 * GetTierGateway holds while FetchTierGateway replaces it. The remaining functions reach the
 * container location cache and give an error or null when the client's locations are of another
 * type.
 */
#include "tier/tasks/tier_queries.h"

#include <mutex>

#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/data/data_path.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

namespace gw = fs::braskgateway;

namespace {

constexpr uint16_t kContainerVcdStatsProc = 400;
constexpr uint16_t kContainerVcdListProc = 401;
constexpr uint16_t kIsVcdPresentProc = 10;
// Counts sends, the first included, not repeats.
constexpr int kGatewaySends = 8;
// The trace text in FetchTierGateway spells out 10 seconds, so change both together.
constexpr uint64_t kTryAgainPauseMs = 10000;
// GetTierGateway traces this pause as a literal 30, which has to follow any change here.
constexpr uint64_t kRefreshPauseMs = 30000;

}  // namespace

// Clears the reply first, so a failed call leaves no values from an earlier use in it. The reply's
// status is looked at only when the call itself gave 0.
int ContainerVcdStats(FennClient *client, uint32_t cid, fs::ContainerVcdStatsResponse *reply) {
  reply->Clear();
  fs::ContainerVcdStatsRequest request;
  request.set_cid(cid);
  if (const int error =
          client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "AddCredentials failed with err: %d", error);
    return error;
  }
  int error = RunAdminCall(client, "ContainerVcdStatsProc", kContainerVcdStatsProc,
                           AdminShape(ContainerFid(cid), false), &request, reply,
                           AdminReplyStatus<fs::ContainerVcdStatsResponse>,
                           [cid](RequestLineUse use) {
                             TESK_REQUEST_LINE(use, " ContainerVcdStatsProc for cid: %d", int(cid));
                           });
  if (error == 0) error = reply->status();
  if (error != 0) {
    TESK_TRACE(Client, Error, "ContainerVcdStatsProc failed with err: %d, cid: %d", error,
               int(cid));
  }
  return error;
}

// The request belongs to the caller and must have its cid set, since the target fid is built from
// it. Unlike ContainerVcdStats, this function itself neither adds credentials nor clears the
// reply.
int ContainerVcdList(FennClient *client, fs::ContainerVcdListRequest *request,
                     fs::ContainerVcdListResponse *reply) {
  const fs::FidMsg fid = ContainerFid(request->cid());
  int error = RunAdminCall(client, "ContainerVcdListProc", kContainerVcdListProc,
                           AdminShape(fid, true), request, reply,
                           AdminReplyStatus<fs::ContainerVcdListResponse>,
                           [&fid](RequestLineUse use) {
                             TESK_REQUEST_LINE(use, "ContainerVcdListProc for fid %llu.%llu.%llu",
                                               TESK_FID_MSG_ARGS(fid));
                           });
  if (error == 0) error = reply->status();
  if (error != 0) {
    TESK_TRACE(Client, Error, "ContainerVcdListProc failed with err %d for fid %llu.%llu.%llu",
               error, TESK_FID_MSG_ARGS(fid));
  }
  return error;
}

// Without mirror, the file is done when the first scan finds no blocks. With mirror, an empty
// first scan is followed by a second walk over all blocks, and one VCD the gateway reports as
// present makes the answer false. Use *done only when the result is 0: after an empty first scan
// it is already true while later steps can still fail.
int CompletelyOffloaded(DataPath *path, const fs::FidMsg &fid, bool *done, bool *tiered,
                        bool mirror, const fs::CredentialsMsg *creds, uint32_t value) {
  *done = false;
  google::protobuf::RepeatedPtrField<fs::OwnedBlocks> blocks;
  bool more = false;
  bool tieredOut = false;
  // Each call replaces the previous page in blocks and updates more. *tiered is written even when
  // the scan failed, and the last scan decides its value.
  auto scan = [&](uint64_t from, bool forOffload) {
    blocks.Clear();
    const int error = path->GetOwnedBlockOffsets(fid, &blocks, from, forOffload, true, &more,
                                                 &tieredOut, creds, nullptr, value != 0);
    if (error != 0) {
      TESK_TRACE(Client, Error,
                 "CompletelyOffloaded: GetOwnedBlockOffsets failed with err %d for fid "
                 "%llu.%llu.%llu",
                 error, TESK_FID_MSG_ARGS(fid));
    }
    if (tiered != nullptr) *tiered = tieredOut;
    return error;
  };
  if (const int error = scan(0, true)) return error;
  *done = blocks.empty();
  if (!mirror || !blocks.empty()) return 0;

  auto *locations = dynamic_cast<CidCacheLocations *>(path->client()->locations());
  if (locations == nullptr) return kInvalid;
  int error = 0;
  const int64_t volume = locations->cache().GetVolIdForCid(fid.cid(), &error);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Error in Getting volId for cid %u err %d", fid.cid(), error);
    return error;
  }
  // One round per page of blocks: scan, collect the VCD ids, ask the gateway.
  for (uint64_t from = 0;;) {
    if (const int e = scan(from, false)) return e;
    gw::IsVcdPresentRequest request;
    request.set_volid(static_cast<uint64_t>(volume));
    if (const int e = path->client()->AddCredentials(request.mutable_creds(), nullptr, nullptr,
                                                     nullptr)) {
      TESK_TRACE(Client, Error, "CompletelyOffloaded: In setting creds %d", e);
      return e;
    }
    // An empty page ends the walk, and also guards the rbegin() calls below.
    if (blocks.empty()) {
      *done = true;
      return 0;
    }
    for (const fs::OwnedBlocks &record : blocks) {
      for (const fs::LocalVcdidMsg &vcd : record.lvcdids()) *request.add_vcdids() = vcd;
    }
    // The next page starts where the last record ends, which relies on records coming in ascending
    // order: offset 196608 with length 65536 continues at 262144.
    from = blocks.rbegin()->offset() + blocks.rbegin()->length();
    gw::IsVcdPresentResponse reply;
    const int e = locations->cache().SendReqToBraskGw(fid, kIsVcdPresentProc, request, &reply, 0,
                                                      nullptr, nullptr, nullptr);
    if (e != 0) {
      // The sender gives the reply's status as its result.
      if (reply.has_status() && reply.status() == e) {
        TESK_TRACE(Client, Error, "Error in response of IsVcdPresentProc for vol %ld err %d",
                   static_cast<long>(volume), e);
      } else {
        TESK_TRACE(Client, Error, "Error in sending request to gateway for volid %ld err(%d)",
                   static_cast<long>(volume), e);
      }
      return e;
    }
    // One flag per VCD id sent; flags the reply lacks count as absent.
    for (int i = 0; i < request.vcdids_size() && i < reply.ispresent_size(); ++i) {
      if (reply.ispresent(i)) {
        *done = false;
        return 0;
      }
    }
    if (!more) {
      *done = true;
      return 0;
    }
  }
}

// Compares the structured addresses only when both sides have one; otherwise the host fields
// decide. Two empty addresses count as equal.
bool SameGatewayAddress(const fs::IPAddress &a, const fs::IPAddress &b) {
  if (a.has_hostipaddr() && b.has_hostipaddr()) {
    return IpAddrMsgEquals(&a.hostipaddr(), &b.hostipaddr());
  }
  return a.host() == b.host();
}

// Returns a copy made under the lock, or an empty address when no gateway is known. The mutex is
// not recursive, so do not call this while holding it.
fs::IPAddress GetTierGatewayAddress(FennClient *client) {
  std::lock_guard<std::mutex> lock(client->tierGatewayLock());
  const fs::GatewayInfo &info = client->tierGatewayInfo();
  return info.ips_size() > 0 ? info.ips(0) : fs::IPAddress();
}

// Takes no lock although it writes the client's gateway info, so the caller must hold
// tierGatewayLock, as GetTierGateway does. The client keeps a single info, not one per volume, and
// a failed fetch leaves the old one in place.
int FetchTierGateway(FennClient *client, uint32_t volumeId) {
  fs::grix::VolumeTierGatewayRequest request;
  request.set_volumeid(static_cast<int32_t>(volumeId));
  request.set_iptype(static_cast<fs::IPType>(client->GetIpType()));
  fs::grix::VolumeTierGatewayResponse reply;
  for (int sends = 1;; ++sends) {
    TESK_TRACE(Client, Debug, "TFT:Sending req for gateway, ipType: %u \n", client->GetIpType());
    reply.Clear();
    const int error =
        BraskGwSendReqToGrix(client, fs::grix::VolumeTierGatewayProc, request, &reply, false);
    if (error == kAgain) {
      TESK_TRACE(Client, Debug,
                 "TFT:Got EAGAIN 2, waiting for gateway info.. will retry in 10 seconds.\n");
      SleepMillis(kTryAgainPauseMs);
      // Tested after the pause, so the eighth kAgain also waits: 8 * 10 s = 80 s before giving up.
      if (sends == kGatewaySends) return kAgain;
      continue;
    }
    if (error != 0) {
      TESK_TRACE(Client, Debug, "TFT:Got status from GRIX for gateway req: %d", error);
      return error;
    }
    break;
  }
  if (!reply.has_volumeid() || !reply.has_gatewayinfo()) {
    TESK_TRACE(Client, Error, "Tierfile transfer failed, Cannot determine gateway for volume %d",
               int(volumeId));
    return kInvalid;
  }
  // An answer for a different volume must not overwrite the stored gateway.
  if (static_cast<uint32_t>(reply.volumeid()) != volumeId) return kInvalid;
  client->tierGatewayInfo() = reply.gatewayinfo();
  return 0;
}

// The lock stays held through the pauses and the fetch, so other threads asking for the address
// wait until it is settled.
int GetTierGateway(FennClient *client, uint32_t volumeId, const fs::IPAddress *failed,
                   bool refresh) {
  std::lock_guard<std::mutex> lock(client->tierGatewayLock());
  if (refresh) {
    const fs::GatewayInfo &info = client->tierGatewayInfo();
    const fs::IPAddress current = info.ips_size() > 0 ? info.ips(0) : fs::IPAddress();
    // Someone else may have replaced the failed gateway while this thread waited for the lock; the
    // stored address then differs and there is nothing to do. Without a failed address, a refresh
    // does nothing either.
    if (failed == nullptr || !SameGatewayAddress(current, *failed)) return 0;
    TESK_TRACE(Client, Debug, "TFT:Refreshing gateway for volId %d after %d seconds.\n",
               int(volumeId), 30);
    SleepMillis(kRefreshPauseMs);
  }
  TESK_TRACE(Client, Debug, "TFT:Getting gateway for volId %d\n", int(volumeId));
  return FetchTierGateway(client, volumeId);
}

// With drop set, the cached entry of the container is discarded before the lookup, so that the
// answer does not come from it.
int GetBraskGatewayInfo(FennClient *client, uint32_t cid, fs::GatewayInfo *out, int max,
                        bool drop, int *count) {
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  if (locations == nullptr) return kInvalid;
  if (drop) locations->cache().InvalidateCid(cid);
  return locations->cache().GetBraskGatewayInfo(cid, out, max, count);
}

RpcBinding *UpdateCidCacheGwInfo(FennClient *client, const fs::grix::ContainerInfo &info) {
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  if (locations == nullptr) return nullptr;
  return locations->cache().InsertEntry(static_cast<uint32_t>(info.cid()), info, false,
                                        info.has_mirrorcid(), nullptr, false, true, true,
                                        "UpdateCidCacheGwInfo");
}

// The pointer refers to an object inside the client's location cache: the caller does not own it
// and must not keep it longer than that cache lives.
VolumeTierInfoCache *GetVolumeTierInfoCache(FennClient *client) {
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  return locations != nullptr ? &locations->cache().TierInfo() : nullptr;
}

void FillInterfaceInfo(FennClient *, fs::ListInterfaceInfo *, int) {}

}  // namespace tesk
