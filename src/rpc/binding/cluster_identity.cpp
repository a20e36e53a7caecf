// The re-identification check of a binding whose endpoint is asked for
// under another cluster name. Under the table's lookup mutex.
#include <cstdio>
#include <string>

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

namespace {

bool Contains(const RpcBinding &binding, const IpAddr &address) {
  for (int i = 0; i < binding.address_count(); ++i) {
    if (binding.address(i) == address) return true;
  }
  return false;
}

}  // namespace

// Only logs; the binding keeps its name, flags and addresses whatever is found. A differing peer
// id or flag ends the check with one line, so the long report is about a node that matches in
// both.
void RpcBinding::CheckClusterIdentity(const IpAddr *addresses, int count,
                                      const std::string &cluster, uint64_t peer_id,
                                      uint32_t flags) const {
  const std::string *known = cluster_.load(std::memory_order_acquire);
  if (cluster.empty() || !known || cluster == *known) return;
  const RpcLogTarget target{instance_, slot_};
  if (peer_id != peer_id_) {
    // Another node answers on this address now.
    RPC_LOG_TO(target, 0, "Old peerId %llx new peerId %llx\n",
               static_cast<unsigned long long>(peer_id_), static_cast<unsigned long long>(peer_id));
    return;
  }
  // Only bits 0x02 and 0x08 count: 0x02 against 0x06 passes, 0x02 against 0x08 stops here.
  if (((flags ^ flags_) & 0x0a) != 0) {
    RPC_LOG_TO(target, 0, "%u %u \n", flags_.load(), flags);
    return;
  }
  // A longer list than the binding's forces the report by its count alone: with {A} known and {A,
  // A} given, the loop finds nothing new, yet the report is still written.
  bool all_known = address_count() >= count;
  for (int i = 0; i < count; ++i) {
    if (Contains(*this, addresses[i])) continue;
    all_known = false;
    char text[kIpTextSize];
    addresses[i].Format(text, sizeof text);
    RPC_LOG_TO(target, 0, "This node now has an IP address %sthat was not reported earlier\n",
               text);
    // The first new address is enough to decide; the report below lists them all.
    break;
  }
  // Addresses missing from the new list don't matter: {A, B} known and {A} given returns here.
  if (all_known) return;
  // The report goes to the log stream of slot 0, piece by piece.
  const RpcLogTarget slot0{instance_, 0};
  char text[kIpTextSize];
  RpcLogPlain(slot0,
              "This node was earlier reported as belonging to cluster %s, with the IP addresses:",
              known->c_str());
  for (int i = 0; i < address_count(); ++i) {
    address(i).Format(text, sizeof text);
    RpcLogPlain(slot0, " %s ", text);
  }
  RpcLogPlain(slot0, "\n");
  RpcLogPlain(slot0,
              "This node is now reported to belong to cluster %s and has the following IP "
              "addresses:",
              cluster.c_str());
  for (int i = 0; i < count; ++i) {
    addresses[i].Format(text, sizeof text);
    RpcLogPlain(slot0, " %s ", text);
  }
  RpcLogPlain(slot0, "\n");
}

}  // namespace tesk
