// The tiering state of containers, volumes and files, and the gateway
// that tier file tasks talk to. Each returns 0 or an error number unless
// it says otherwise, and blocks the caller.
#pragma once

#include <cstdint>

#include "braskgateway.pb.h"
#include "fileserver.pb.h"
#include "grix.pb.h"

namespace tesk {

class DataPath;
class FennClient;
class RpcBinding;
class VolumeTierInfoCache;

// A container's VCD statistics (from any of its servers; `reply` cleared
// first) and VCD list (from its master; the caller fills the request).
int ContainerVcdStats(FennClient *client, uint32_t cid, fs::ContainerVcdStatsResponse *reply);
int ContainerVcdList(FennClient *client, fs::ContainerVcdListRequest *request,
                     fs::ContainerVcdListResponse *reply);

// Whether chunk `fid` keeps no data of its own on the file servers
// (`*done`); for a file of a mirror volume (`mirror`) the gateway must also
// hold none of the VCDs its owned extents name. `*tiered` tells whether
// the file lies on a tiered volume; `value` goes to the scan as it is.
int CompletelyOffloaded(DataPath *path, const fs::FidMsg &fid, bool *done, bool *tiered,
                        bool mirror, const fs::CredentialsMsg *creds, uint32_t value);

// The tier file tasks' gateway (the client's tierGatewayInfo, under its
// mutex). With `refresh`, a gateway other than `failed` already replaced
// it; the same one is asked for again after 30 s.
int GetTierGateway(FennClient *client, uint32_t volumeId, const fs::IPAddress *failed,
                   bool refresh);
// Asks the location server (up to 8 sends while it answers 11, 10 s
// apart); the caller holds the tier-gateway mutex.
int FetchTierGateway(FennClient *client, uint32_t volumeId);
// The first address of the tier gateway record (empty when none).
fs::IPAddress GetTierGatewayAddress(FennClient *client);
// Two addresses name the same gateway: the same family and bytes, or,
// when either has no IP address, the same 32-bit host field.
bool SameGatewayAddress(const fs::IPAddress &a, const fs::IPAddress &b);

// The gateways of the container's servers (the entry dropped first with
// `drop`).
int GetBraskGatewayInfo(FennClient *client, uint32_t cid, fs::GatewayInfo *out, int max,
                        bool drop, int *count);
// Puts a container record (with its gateways) into the location cache
// when the cache holds no entry for it yet (a cached entry keeps its
// servers): the binding it gives, or null.
RpcBinding *UpdateCidCacheGwInfo(FennClient *client, const fs::grix::ContainerInfo &info);
// The client's volume tier information cache (null in direct mode).
VolumeTierInfoCache *GetVolumeTierInfoCache(FennClient *client);
// Meant to list the client's network interfaces: leaves `info` as it is.
void FillInterfaceInfo(FennClient *client, fs::ListInterfaceInfo *info, int flag);

}  // namespace tesk
