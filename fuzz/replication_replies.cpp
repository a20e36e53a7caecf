// Replies of the replication and gateway calls through the code that
// reads them: the first byte picks the reply kind, the rest holds the
// serialised replies (pieces with a 16-bit length where there are two).
#include <cstdint>
#include <set>
#include <string>

#include "dbserver.pb.h"
#include "fuzz_input.h"
#include "table/admin/gateway_reply.h"
#include "table/replication/index_sync_rule.h"
#include "table/replication/replica_stats_merge.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

std::set<uint32_t> Ids(const tesk::ReplicaStatusList &list) {
  std::set<uint32_t> ids;
  for (const auto &status : list) ids.insert(status.replicaid());
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  switch (which % 4) {
    case 0: {
      fs::GatewayLookupResponse reply;
      if (!reply.ParseFromString(in.Rest())) break;
      GatewayAddresses out;
      if (GatewayAddressesFromReply(reply, &out) != 0) {
        Check(out.addresses.empty() && out.perGateway.empty());
        break;
      }
      uint64_t total = 0;
      for (uint32_t n : out.perGateway) total += n;
      Check(out.perGateway.size() == static_cast<size_t>(reply.gateways_size()));
      Check(total == out.addresses.size() && total == out.ports.size());
      break;
    }
    case 1: {
      fs::TableActivity total, share;
      if (!total.ParseFromString(in.Piece()) || !share.ParseFromString(in.Rest())) break;
      const std::set<uint32_t> before = Ids(total.replicastats());
      std::set<uint32_t> expected = before;
      for (const auto &status : share.replicastats()) expected.insert(status.replicaid());
      MergeReplicaStatuses(share.replicastats(), total.mutable_replicastats());
      Check(Ids(total.replicastats()) == expected);
      break;
    }
    case 2: {
      fs::TableReplicaListResponse listed;
      fs::TableActivity fresh;
      if (!listed.ParseFromString(in.Piece()) || !fresh.ParseFromString(in.Rest())) break;
      std::set<uint32_t> expected = Ids(listed.replicastats());
      for (const auto &status : fresh.replicastats()) expected.insert(status.replicaid());
      TakeFreshStatuses(fresh.replicastats(), listed.mutable_replicastats());
      Check(Ids(listed.replicastats()) == expected);
      break;
    }
    default: {
      const std::string put = in.Bytes(8);
      int64_t putTime = 0;
      for (size_t i = 0; i < put.size(); ++i) {
        putTime |= static_cast<int64_t>(static_cast<uint8_t>(put[i])) << (8 * i);
      }
      fs::TableReplicaListResponse listed;
      if (!listed.ParseFromString(in.Rest())) break;
      const IndexSyncState state = DecideIndexSync(putTime, listed.replicastats());
      Check(state.synced == (state.waitMs == 0));
      Check(state.waitMs >= 0 && state.waitMs <= kMaxIndexWaitMs);
      break;
    }
  }
  return 0;
}
