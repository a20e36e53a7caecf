// Bindings to a server from its addresses: one per port bucket for a
// replica server, the bindings of a gateway record, and the diagnostic
// listing of a server's buckets.
#include <algorithm>

#include "cidcache/cid_cache_types.h"
#include "cidcache/server_buckets.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/gateway.h"

namespace tesk {

namespace {

// Gateway bindings: the bucket's kind with these bits added.
constexpr uint32_t kGatewayServerFlags = 0x108;

bool CidcacheDebugOn() {
  GTrace *trace = CurrentTrace();
  return trace && trace->Enabled(TraceModule::Cidcache, TraceLevel::Debug);
}

}  // namespace

// Works on a copy, so the caller's request keeps its own index and security fields. Both binding
// makers below go through here, which applies slot, security and RPC instance in one place.
RpcBinding *CidCache::BindingFor(const fs::RpcBindingRequest &request) {
  fs::RpcBindingRequest copy(request);
  // The instance index counts from the slot the cache's bindings belong to.
  copy.set_moduleidx(options_.rpcSlot + copy.moduleidx());
  // A key type the request already carries is kept; ServerKey only fills the gap.
  if (options_.secure) {
    copy.set_secure(true);
    if (!copy.has_keytype()) copy.set_keytype(fs::ServerKey);
  }
  // A negative rpcInstance selects the free function. It needs the tesk:: qualifier because the
  // member of the same name hides it here.
  return options_.rpcInstance >= 0 ? GetBindingToOn(options_.rpcInstance, copy)
                                   : tesk::GetBindingTo(copy);
}

// Walks the filled buckets in passes, one binding per bucket, until a pass ends with at least
// perServer bindings or kMaxServerBindings is reached. With 2 buckets and perServer 3, and room
// for them, the passes bring the total to 2 and then 4, with instances 0, 1, 2, 0. Returns the
// number made; bindings must have room for kMaxServerBindings.
int CidCache::GetBindingTo(uint32_t cid, const fs::Server &server, RpcBinding **bindings) {
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(server, addressKinds_.load(), options_.useSingleKrellPort, buckets);
  // Clamped to 1 through 4: a setting of 0 gives 1, a setting of 9 gives 4.
  const int perServer = std::max<int>(1, std::min<int>(options_.bindingsPerServer, 4));
  int made = 0;
  int instance = 0;
  int i = 0;
  bool first = true;
  while (made < kMaxServerBindings) {
    const PortBucket &bucket = buckets[i];
    // Buckets fill from the front, so port 0 ends a pass. Met before any filled bucket it means
    // the server has no port at all, which is what first tells apart.
    if (bucket.port == 0) {
      if (first) {
        char ip[kIpTextSize] = "Invalid IP";
        if (server.ips_size() > 0) AddressOf(server.ips(0)).Format(ip, sizeof ip);
        TESK_TRACE(Cidcache, Debug, "No ports to cid %u ip %s", cid, ip);
        return 0;
      }
      if (made >= perServer) break;
      i = 0;
      continue;
    }
    first = false;
    fs::RpcBindingRequest request;
    for (int a = 0; a < bucket.count; ++a) {
      bucket.addresses[a].ToIPAddress(request.add_ips());
      char ip[kIpTextSize];
      bucket.addresses[a].Format(ip, sizeof ip);
      TESK_TRACE(Cidcache, Debug, "GetBindingTo: add ip [%s]:%u", ip, unsigned(bucket.port));
    }
    request.set_port(bucket.port);
    request.set_clustername(clusterName_);
    request.set_moduleidx(instance);
    request.set_flags(static_cast<uint32_t>(bucket.kind) | 8);
    request.set_peerid(server.serverid());
    if (RpcBinding *binding = BindingFor(request)) {
      if (bucket.rdmaPort != 0) binding->SetRdmaPort(bucket.rdmaPort);
      bindings[made++] = binding;
    }
    // The instance keeps apart the bindings that later passes make to the same bucket.
    instance = (instance + 1) % perServer;
    if (++i == kPortBuckets) {
      if (made >= perServer) break;
      i = 0;
    }
  }
  return made;
}

// Turns the gateway record into a server description so that the same bucketing applies. A binding
// is made for each filled bucket, and the first one obtained is returned; null when there is none.
RpcBinding *CidCache::GetBindingForServer(const fs::GatewayInfo &gateway) {
  fs::Server description;
  GatewayInfoToServer(gateway, &description);
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(description, addressKinds_.load(), options_.useSingleKrellPort, buckets);
  RpcBinding *first = nullptr;
  for (int i = 0; i < kPortBuckets && buckets[i].port != 0; ++i) {
    const PortBucket &bucket = buckets[i];
    fs::RpcBindingRequest request;
    for (int a = 0; a < bucket.count; ++a) bucket.addresses[a].ToIPAddress(request.add_ips());
    request.set_port(bucket.port);
    request.set_clustername(clusterName_);
    request.set_flags(static_cast<uint32_t>(bucket.kind) | kGatewayServerFlags);
    request.set_peerid(gateway.gwid());
    RpcBinding *binding = BindingFor(request);
    if (!first) first = binding;
  }
  TESK_TRACE(Cidcache, Debug, "Binding Info: %lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(first)));
  if (first) {
    TESK_TRACE(Cidcache, Debug, "Binding Info:  peerId:%lu flag:%lu",
               static_cast<unsigned long>(first->peer_id()),
               static_cast<unsigned long>(first->flags()));
  }
  return first;
}

// Leaves before the bucketing when debug tracing is off, as the buckets serve the trace alone.
void CidCache::LogServerBuckets(uint32_t cid, const fs::Server &server) {
  if (!CidcacheDebugOn()) return;
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(server, addressKinds_.load(), options_.useSingleKrellPort, buckets);
  TESK_TRACE(Cidcache, Debug,
             "cid %u serverid 0x%x ips_size %d secondaryports_size %d externalips_size %d", cid,
             static_cast<unsigned>(server.serverid()), server.ips_size(),
             server.secondaryports_size(), server.externalips_size());
  for (int i = 0; i < kPortBuckets && buckets[i].port != 0; ++i) {
    char ip[kIpTextSize];
    // A bucket gets its port in the same step as its first address, so a nonzero port means
    // addresses[0] is set.
    buckets[i].addresses[0].Format(ip, sizeof ip);
    TESK_TRACE(Cidcache, Debug, "cid %u ips_idx %d ipsCount %d port %d ip %s", cid, i,
               int(buckets[i].count), int(buckets[i].port), ip);
  }
}

}  // namespace tesk
