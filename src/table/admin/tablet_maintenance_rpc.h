// Administrative calls on single tablets (split, forced compaction, merge,
// statistics) and the lookup of the cluster's gateways through the server
// that holds a file. Results as the other table calls: 0, a positive
// error, or the location seam's error negated.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

class FennClient;
class NamespaceClient;

constexpr uint16_t kTabletStatProc = 7;
constexpr uint16_t kTabletSplitProc = 101;
constexpr uint16_t kTabletCompactProc = 103;
constexpr uint16_t kTabletMergeProc = 104;
constexpr uint16_t kGatewayLookupProc = 110;

// With `ignoreTooSmall`, a tablet too small to split counts as success.
int SplitTableRegion(FennClient *client, const PlainFid &tablet, bool ignoreTooSmall);
// `type` must be a ForcedCompactionType (0 to 7); 22 otherwise, unsent.
int PackTableRegion(FennClient *client, const PlainFid &tablet, int type);
int MergeTableRegion(FennClient *client, const PlainFid &tablet);
int TabletStat(FennClient *client, const PlainFid &tablet, fs::TabletStatResponse *response);
// One tablet's space usage (the reply status counts as the result).
int GetTabletEntrySpaceUsage(FennClient *client, const PlainFid &tablet, fs::SpaceUsage *usage);

// The gateways of a lookup: per gateway its number of addresses, and all
// addresses in gateway order with each one's port at the same index.
struct GatewayAddresses {
  std::vector<uint32_t> perGateway;
  std::vector<IpAddr> addresses;
  std::vector<uint16_t> ports;
  std::optional<int> source;  // GatewayLookupSource, when the reply said
};

// The gateways of cluster `clusterName` (null: the client's own), asked of
// the server of the container that holds `path`.
int GetGatewayIps(NamespaceClient *names, const char *clusterName, const char *path, bool flag,
                  GatewayAddresses *out);

}  // namespace tesk
