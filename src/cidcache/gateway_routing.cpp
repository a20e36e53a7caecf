// Routing to tiering gateways (program 38): the gateway bindings a server
// row keeps, the gateway information and binding of a container, and the
// location-server requests of the tiering code with their own retries.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdio>

#include "braskgateway.pb.h"
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_request_rules.h"
#include "cidcache/server_buckets.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/gateway.h"

namespace tesk {

namespace {

constexpr uint32_t kGatewayBindingFlags = 0x108;
constexpr const char *kSendToGrixName = "tesk::fs::CidCache::BraskGwSendReqToGrix";

// An id that is present but zero does not count as a gateway. UpdateServerGatewayInfo tests only
// has_gwid(), so a row can hold such an id, and the readers below filter it out here.
bool HasGatewayId(const fs::GatewayInfo &info) { return info.has_gwid() && info.gwid() > 0; }

// Field 1 (status) of a serialized reply; 0 when absent.
int StatusField(const google::protobuf::MessageLite &reply) {
  // MessageLite gives no access to fields by name, so the reply is written out and its wire form
  // scanned. That serves any reply type whose status is a varint in field 1.
  const std::string bytes = reply.SerializeAsString();
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t *>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  int status = 0;
  for (uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
    // A tag is the field number shifted left by three, plus the wire type: field 1 as a varint is
    // 1 * 8 + 0 = 8. The scan goes on after a match, so the last occurrence wins, as in protobuf's
    // own parsing.
    if (tag == 8) {
      uint64_t value = 0;
      if (!in.ReadVarint64(&value)) break;
      // Protobuf sends negative int32 and enum values sign-extended to 64 bits; narrowing restores
      // them.
      status = static_cast<int>(static_cast<int64_t>(value));
    } else if (!google::protobuf::internal::WireFormatLite::SkipField(&in, tag)) {
      break;
    }
  }
  return status;
}

}  // namespace

// A procedure missing from this list yields 0, which CallGrix takes as a final good answer. A new
// procedure sent through BraskGwSendReqToGrix must be added here, or its retry and not-master
// answers end the request unseen.
int CidCache::GetGrixReplyStatus(uint16_t procedure, const google::protobuf::MessageLite &reply) {
  switch (procedure) {
    case fs::grix::ContainerLookupProc:
    case fs::grix::VolumePropertiesLookupProc:
    case fs::grix::VolumeContainersMapProc:
    case fs::grix::FileServerRegisterProc:
    case fs::grix::FileServerHeartbeatProc:
    case fs::grix::AlarmUpdateProc:
    case fs::grix::UpdateTaskStatusProc:
    case fs::grix::GetTierEncryptionKeyProc:
    case fs::grix::GetTierVolumePropertiesProc:
    case fs::grix::ContainerGroupAssignProc:
    case fs::grix::ContainerGroupLookupProc:
    case fs::grix::ECTierGatewayReportProc:
    case fs::grix::VolumeTierGatewayProc:
    case fs::grix::EcClientReportProc:
    case fs::grix::SlaveGatewayStatusProc:
    case fs::grix::BraskGwFcrProc:
    case fs::grix::CGReportProc:
      return StatusField(reply);
    default:
      return 0;
  }
}

// The same reading for the procedures of the gateway itself, with 0 for the ones not listed.
int CidCache::GetBraskGwReplyStatus(uint16_t procedure,
                                    const google::protobuf::MessageLite &reply) {
  switch (procedure) {
    case fs::braskgateway::GetVcdLocationsProc:
    case fs::braskgateway::VcdDataReadProc:
    case fs::braskgateway::IsVcdPresentProc:
      return StatusField(reply);
    default:
      return 0;
  }
}

// Puts the gateway's addresses into a server description so that the bucketing used for servers
// can group them by port, then asks for one binding per bucket. `out` needs room for `max`
// pointers; the result is how many were filled, 0 when the server names no gateway.
int CidCache::GetBindingToBraskGw(const fs::Server &server, RpcBinding **out, int max) {
  if (!out || !server.has_braskgwinfo()) return 0;
  const fs::GatewayInfo &gw = server.braskgwinfo();
  fs::Server description;
  GatewayInfoToServer(gw, &description);
  PortBucket buckets[kPortBuckets];
  BucketServerAddresses(description, addressKinds_.load(), options_.useSingleKrellPort, buckets);
  int made = 0;
  // The first bucket with port 0 ends the list, and `max` limits the buckets tried, not just the
  // bindings made.
  for (int i = 0; i < kPortBuckets && i < max && buckets[i].port != 0; ++i) {
    const PortBucket &bucket = buckets[i];
    fs::RpcBindingRequest request;
    for (int a = 0; a < bucket.count; ++a) {
      bucket.addresses[a].ToIPAddress(request.add_ips());
      char text[kIpTextSize];
      bucket.addresses[a].Format(text, sizeof text);
      TESK_TRACE(Cidcache, Debug, "BGW:%s Creating binding for ip [%s]:%u binding(%d)",
                 "tesk::fs::CidCache::GetBindingToBraskGw", text, unsigned(bucket.port), i);
    }
    request.set_port(bucket.port);
    request.set_clustername(clusterName_);
    request.set_flags(static_cast<uint32_t>(bucket.kind) | kGatewayBindingFlags);
    request.set_peerid(gw.gwid());
    // `made` moves only when a binding came back, so `out` has no gaps. If buckets 0, 1 and 2 are
    // in use and bucket 1 gives null, out[0] and out[1] come from buckets 0 and 2 and the result
    // is 2.
    if (RpcBinding *binding = BindingFor(request)) out[made++] = binding;
  }
  return made;
}

void CidCache::UpdateServerGatewayInfo(uint16_t row, const fs::GatewayInfo &info,
                                       RpcBinding *const *bindings, int count) {
  // Without a binding the row is left untouched, so its gateway information stays unset and a
  // later attach can still fill it. Row 0 is refused like an index past the table.
  if (count <= 0 || row == 0 || row >= rows_.size()) return;
  ServerRow &target = rows_[row];
  if (target.gwInfo_.has_gwid()) return;  // the first gateway information stays
  TESK_TRACE(Cidcache, Debug,
             "BGW:Updating serverTab entry with braskgw info and bindings, serverIdx: %d",
             int(row));
  target.gwInfo_ = info;
  // Bindings beyond the row's fixed array are dropped. The stored count is the clamped one, since
  // GetBraskGwBinding uses it to index the array.
  const int n = count < kMaxGatewayBindings ? count : kMaxGatewayBindings;
  for (int b = 0; b < n; ++b) target.gwBinding_[b] = bindings[b];
  target.numGwBindings_ = n;
}

void CidCache::AttachGatewayLocked(uint32_t cid, uint16_t row, const fs::Server &server) {
  // Tested before any binding is made, as UpdateServerGatewayInfo would discard the work for a row
  // already filled. `row` must lie inside the table, because it is used as an index here directly.
  if (rows_[row].gwInfo_.has_gwid()) return;
  RpcBinding *bindings[kMaxGatewayBindings] = {};
  const int n = GetBindingToBraskGw(server, bindings, kMaxGatewayBindings);
  TESK_TRACE(Cidcache, Debug, "BGW:Got %d braskgw bindings for cid: %d", n, int(cid));
  UpdateServerGatewayInfo(row, server.braskgwinfo(), bindings, n);
}

// Copies out the gateways of the container's servers, in the entry's server order and at most
// `max` of them. Finding none is still success with a count of 0, and a gateway shared by two
// server rows is listed twice.
int CidCache::GetBraskGatewayInfo(uint32_t cid, fs::GatewayInfo *out, int max, int *count) {
  TESK_TRACE(Cidcache, Debug, "BGW:GetBraskGatewayInfo: for cid %lld", static_cast<long long>(cid));
  if (cid == 0) {
    TESK_TRACE(Cidcache, Error, "GetBraskGatewayInfo failed, req for invalid cid 0");
    return kInvalid;
  }
  // A nonzero id from GetRWCid replaces the one asked for, so the lookup and the later log lines
  // use that container; 0 keeps the caller's id.
  if (const uint32_t rw = GetRWCid(cid)) cid = rw;
  std::unique_lock<std::mutex> lock;
  int error = 0;
  Entry *entry = AllocateAndFillEntry(cid, false, &lock, &error, true, true);
  if (!entry) {
    TESK_TRACE(Cidcache, Error,
               "GetBraskGatewayInfo failed, could not allocate entry for cid %llu, in cidcache",
               static_cast<unsigned long long>(cid));
    // A failed lookup is reported as kFault whatever `error` holds, while GetBraskGwBinding hands
    // that code on.
    return kFault;
  }
  TESK_TRACE(Cidcache, Debug, "BGW:For cid:%u, numServesrs: %d, brask gws: ", cid,
             int(entry->numServers_));
  int found = 0;
  for (int i = 0; i < entry->numServers_ && found < max; ++i) {
    const fs::GatewayInfo &gw = rows_[entry->serverIdx_[i]].gwInfo_;
    if (!gw.has_gwid()) {
      TESK_TRACE(Cidcache, Debug, "BGW:has no gwId");
    } else if (!HasGatewayId(gw)) {
      TESK_TRACE(Cidcache, Debug, "BGW:has gwId: %d", static_cast<int>(gw.gwid()));
    } else {
      out[found++] = gw;
      if (gw.ips_size() > 0) {
        char text[kIpTextSize];
        IpAddr address = AddressOf(gw.ips(0));
        address.Format(text, sizeof text);
        TESK_TRACE(Cidcache, Debug, "BGW:gwIp: %s port: %u gwId: %lld", text,
                   unsigned(gw.ips(0).port()), static_cast<long long>(gw.gwid()));
      }
    }
  }
  if (count) *count = found;
  // Each path that obtained an entry, here and in GetBraskGwBinding, passes it to AppendToLru
  // before returning.
  AppendToLru(entry);
  return 0;
}

// Picks a binding from the first of the container's server rows that has this gateway id and at
// least one binding. When the container was found but no row matches, the result is null with *err
// left at 0, so callers must test the pointer as well. *serverIndex is written only on success.
RpcBinding *CidCache::GetBraskGwBinding(uint32_t cid, uint64_t gwId, int *serverIndex, int *err) {
  TESK_TRACE(Cidcache, Debug, "BGW:GetBraskGwBinding: for cid %lld", static_cast<long long>(cid));
  if (err) *err = 0;
  if (cid == 0) {
    TESK_TRACE(Cidcache, Error, "GetBraskGwBinding failed, req for invalid cid 0");
    if (err) *err = kInvalid;
    return nullptr;
  }
  if (const uint32_t rw = GetRWCid(cid)) cid = rw;
  std::unique_lock<std::mutex> lock;
  int error = 0;
  Entry *entry = AllocateAndFillEntry(cid, false, &lock, &error, true, true);
  if (!entry) {
    TESK_TRACE(Cidcache, Error,
               "GetBraskGwBinding failed, could not allocate entry for cid %llu, in cidcache",
               static_cast<unsigned long long>(cid));
    if (err) *err = error;
    return nullptr;
  }
  for (int i = 0; i < entry->numServers_; ++i) {
    const uint16_t rowIndex = entry->serverIdx_[i];
    const ServerRow &row = rows_[rowIndex];
    // A gateway known without bindings cannot be reached through this row.
    if (!HasGatewayId(row.gwInfo_) || row.gwInfo_.gwid() != gwId || row.numGwBindings_ <= 0) {
      continue;
    }
    // The key spreads containers over the row's bindings and keeps one container on the same
    // binding while its inputs stay the same. With setting 1, container 2050 and 3 bindings, 2050
    // % 3 = 1 selects gwBinding_[1]. The count was checked above, so the remainder never divides
    // by zero.
    uint32_t key = cid;
    switch (GetCidCacheSettings().rpcServerSelectFuncType.load()) {
      case 1: break;
      case 2: key += randomValue_; break;
      default: key += static_cast<uint32_t>(localAddressHash_); break;
    }
    RpcBinding *binding = row.gwBinding_[key % static_cast<uint32_t>(row.numGwBindings_)];
    AppendToLru(entry);
    if (serverIndex) *serverIndex = rowIndex;
    return binding;
  }
  TESK_TRACE(Cidcache, Debug, "BGW:NO brask gw binding for cid: %u.", cid);
  AppendToLru(entry);
  return nullptr;
}

int CidCache::BraskGwSendReqToGrix(uint16_t procedure, const google::protobuf::MessageLite &request,
                                   google::protobuf::MessageLite *reply, bool toMaster) {
  GrixRequestRules rules(kSendToGrixName, "RPC to GRIX", procedure,
                         [procedure](const google::protobuf::MessageLite &answer) {
                           return GetGrixReplyStatus(procedure, answer);
                         });
  rules.master = toMaster;
  rules.retryAnswer = RetryAnswer::kCountedToThird;
  // Answer 30 thereby takes the RPC-error path of CallGrix, which is why the `failed` line below
  // has to tell the two apart.
  rules.notMaster = NotMaster::kAsError;
  // A soft mount that runs out of servers after an RPC error returns kGrixTryAgain. An error reply
  // is the exception: CallGrix returns it unchanged after the move and the pause.
  rules.errorIsTryAgain = true;
  rules.errorReplyEnds = true;
  // Heartbeats wait one second between tries, whatever the back-off.
  if (procedure == fs::grix::FileServerHeartbeatProc) {
    // Replaces the back-off both after an RPC error and after a retry answer at the master; the
    // try count only reaches the log.
    rules.pause = [this](int numTries) {
      TESK_TRACE(Cidcache, Debug,
                 "GrixMinBackOff for BRASKGateway: numTries: %lld, isHardMount: %lld, Sleeping "
                 "for %lld seconds",
                 static_cast<long long>(numTries), static_cast<long long>(HardMountNow()), 1LL);
      SleepMillis(1000);
    };
  }
  // Capturing by reference works because CallGrix calls this only while it runs, when `rules` and
  // `procedure` are still alive.
  rules.sent = [&](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "SendReqToGRIX to GRIX: %s proc %u, status %lldhardMount_: %d",
               t.peer, unsigned(procedure), static_cast<long long>(t.error), int(HardMountNow()));
    // Bad statuses are logged as errors only while the try count is within the number of bindings,
    // so a long retry does not repeat the line without end.
    if (t.error == 0 && t.status != 0 && t.numTries <= NumGrixBindings()) {
      TESK_TRACE(Cidcache, Error, "RPC to GRIX %s, proc %u returned status %lld", t.peer,
                 unsigned(procedure), static_cast<long long>(t.status));
    }
  };
  rules.failed = [](const GrixTry &t) {
    if (t.error == 0) return;  // answer 30
    TESK_TRACE(Cidcache, Error, "RPC to GRIX %s, error %s(%lld)", t.peer,
               ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  return CallGrix(rules, request, reply);
}

}  // namespace tesk
