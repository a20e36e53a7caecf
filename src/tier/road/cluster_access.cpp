// The access descriptor of a run of clusters of one chunk: the file
// server's cluster records and access token, and, when a cluster's data
// was purged after offload, the gateway's locations and tokens for it.
#include "admin/container_admin.h"
#include "cidcache/grix_backoff.h"
#include "fs/data/data_path.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tier/road/tiered_road.h"
#include "wire/tier_cluster_access.h"

namespace tesk {

namespace gw = fs::braskgateway;

namespace {
constexpr uint16_t kGetVcdLocationsProc = 2;
constexpr int kGatewaySends = 5;
// Waits grow with the number of sends: 300 ms after the first kAgain, 600 ms after the second, up
// to 1500 ms after the fifth.
constexpr uint64_t kTryAgainStepMs = 300;
}  // namespace

// Lays the run out as two parallel lists, clusters and vcdlocations: given an empty `out`, slot n
// of both stands for cluster first + n. Clusters missing before a scanned one get an empty slot,
// but nothing is added after the last scanned cluster, so the lists can be shorter than `count`.
// With first 8, count 4 and a scan of 9 and 11, the slots are 8 (empty), 9, 10 (empty) and 11; a
// scan of 9 alone yields just 8 and 9.
void BuildClusterAccessInfo(const fs::ScanFileClustersResponse &scan,
                            const gw::GetVcdLocationsResponse *gateway, uint32_t first,
                            uint32_t count, gw::ClusterAccessInfo *out) {
  // A null gateway is treated as an empty reply, so a purged cluster then finds no location and
  // becomes a hole.
  static const gw::GetVcdLocationsResponse kNone;
  const gw::GetVcdLocationsResponse &locations = gateway != nullptr ? *gateway : kNone;
  const uint64_t last = static_cast<uint64_t>(first) + count - 1;
  // The gateway's token indexes count from the tokens the record held.
  const int tokenBase = AppendGatewayTokens(locations, out);
  uint64_t at = first;
  // Counts the purged clusters gone by: the gateway's locations are matched to them by order
  // alone.
  int cursor = 0;
  for (const auto &cluster : scan.clusters()) {
    while (at < cluster.idx() && at <= last) {
      out->add_clusters()->set_idx(at);
      out->add_vcdlocations();
      TESK_TRACE(Client, Debug, "Added empty cluster idx %u", static_cast<unsigned>(at));
      ++at;
    }
    // The filling above may have used up the run: with last 11 and a next cluster of 20, it adds
    // slots up to 11 and leaves `at` at 12.
    if (at > last) break;
    // Clusters before `first` end up here too. A purged one still uses up its location, or the
    // next purged cluster would be given the wrong one.
    if (cluster.idx() < at) {
      // Out of order or repeated: it has no slot of its own.
      if (cluster.purged()) ++cursor;
      continue;
    }
    auto *copy = out->add_clusters();
    *copy = cluster;
    // Added for a cluster that is not purged as well, where it stays empty, so that both lists
    // keep the same slot numbers.
    gw::VcdLocationInfo *location = out->add_vcdlocations();
    if (cluster.purged()) {
      if (cursor >= locations.vcdlocations_size() ||
          locations.vcdlocations(cursor).iscorrupted()) {
        // A purged cluster the gateway gives no usable location for reads
        // as a hole.
        copy->Clear();
        // Clear wiped the index along with the purged mark; the slot must still name its cluster.
        copy->set_idx(at);
        TESK_TRACE(Client, Debug, "Added empty cluster idx %u for corrupt vcd",
                   static_cast<unsigned>(at));
      } else {
        *location = RebasedVcdLocation(locations.vcdlocations(cursor), tokenBase);
        const auto &firstFrag = location->firstfrag();
        TESK_TRACE(Client, Debug,
                   "vcd %d firstFrag fid %llu.%llu.%llu offset %lu length %u tokenIdx %u", cursor,
                   static_cast<unsigned long long>(firstFrag.fid().cid()),
                   static_cast<unsigned long long>(firstFrag.fid().cinum()),
                   static_cast<unsigned long long>(firstFrag.fid().uniq()),
                   static_cast<unsigned long>(firstFrag.offset()), firstFrag.length(),
                   firstFrag.tokenidx());
        if (location->has_lastfrag()) {
          const auto &lastFrag = location->lastfrag();
          TESK_TRACE(Client, Debug,
                     "vcd %d lastFrag fid %llu.%llu.%llu offset %lu length %u tokenIdx %u",
                     cursor, static_cast<unsigned long long>(lastFrag.fid().cid()),
                     static_cast<unsigned long long>(lastFrag.fid().cinum()),
                     static_cast<unsigned long long>(lastFrag.fid().uniq()),
                     static_cast<unsigned long>(lastFrag.offset()), lastFrag.length(),
                     lastFrag.tokenidx());
        }
      }
      ++cursor;
    }
    ++at;
  }
  out->set_token(scan.token());
  out->set_value4(scan.num7());
  out->set_value6(gateway != nullptr ? locations.value3() : 0);
  out->set_flag7(gateway != nullptr && locations.flag5());
}

// Scans the run at the file server, asks the gateway for locations only when a cluster in the run
// is purged, and joins both in BuildClusterAccessInfo. Returns 0 or a positive error number.
int GetAccessToken(DataPath *path, const fs::FidMsg &fid, uint32_t first, uint32_t count,
                   gw::ClusterAccessInfo *out) {
  const uint64_t last = static_cast<uint64_t>(first) + count - 1;
  fs::ScanFileClustersResponse scan;
  if (const int error = path->GetClusterDesc(fid, static_cast<uint64_t>(first) * kTierClusterBytes,
                                             count, &scan, true, false)) {
    TESK_TRACE(Client, Error, "GetAccessToken: GetClusterDesc failed with err %d", error);
    return error;
  }
  TESK_TRACE(
      Client, Debug, "FileClusterScanProc Fid %llu.%llu.%llu, count %d, hasMore %d hasToken %d",
      static_cast<unsigned long long>(fid.cid()), static_cast<unsigned long long>(fid.cinum()),
      static_cast<unsigned long long>(fid.uniq()), scan.clusters_size(), int(scan.hasmore()),
      int(scan.has_token()));
  // A range without clusters is a success: `out` gets no slots and no token.
  if (scan.clusters_size() == 0) {
    out->set_value4(scan.num7());
    out->set_value6(scan.num7());
    out->set_flag7(false);
    return 0;
  }
  int purged = 0;
  for (int c = 0; c < scan.clusters_size(); ++c) {
    const auto &cluster = scan.clusters(c);
    // A purged cluster past the run must not cost a request to the gateway.
    if (cluster.idx() > last) break;
    if (cluster.purged()) ++purged;
    TESK_TRACE(Client, Debug, "cluster %d idx %u purged %d numOffloaded %d", c,
               static_cast<unsigned>(cluster.idx()), int(cluster.purged()), purged);
  }
  gw::GetVcdLocationsResponse locations;
  if (purged > 0) {
    gw::GetVcdLocationsRequest request;
    request.set_token(scan.token());
    request.set_value3(scan.num7());
    FennClient *client = path->client();
    if (const int error =
            client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
      return error;
    }
    int error = 0;
    for (int sends = 1;; ++sends) {
      // Every send starts from an empty reply, so nothing of an earlier try is left in it.
      locations.Clear();
      error = SendReqToBraskGw(client, fid, kGetVcdLocationsProc, request, &locations, 0, nullptr,
                               nullptr, nullptr);
      // Success and errors other than kAgain end the loop at once; a fifth kAgain ends it too and
      // is returned as the error.
      if (error != kAgain) break;
      SleepMillis(kTryAgainStepMs * static_cast<uint64_t>(sends));
      if (sends == kGatewaySends) break;
    }
    if (error != 0) {
      TESK_TRACE(Client, Error, "GetAccessToken: SendReqToBraskGw failed with err %d", error);
      return error;
    }
    TESK_TRACE(Client, Debug,
               "GetVcdLoc*Proc %llu.%llu.%llu nc %d nLoc %d numTokens %d cOff %u count %u",
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()), scan.clusters_size(),
               locations.vcdlocations_size(), locations.tokens_size(), first, count);
  }
  BuildClusterAccessInfo(scan, purged > 0 ? &locations : nullptr, first, count, out);
  return 0;
}

}  // namespace tesk
