// Requests that depend on a container's volume: its erasure coding, the
// binding to its tiering gateway, and requests to that gateway with the
// binding renewed after failures.
#include <sys/uio.h>

#include <string>
#include <vector>

#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/volume_tier_info_cache.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr uint16_t kGatewayProgram = 38;
constexpr uint16_t kReplyDataBit = 0x8000;
constexpr int kMaxGatewayTries = 25;
constexpr uint64_t kGatewayRetryPauseMs = 5000;
constexpr int kNoSuchDevice = kNoDevice;
// The transport's answer to reply data longer than the buffers given.
constexpr int kDataTooLong = kInvalid;
// Reply data given to a callback is held in memory; a larger announced
// length is refused (the read fails with the transport's length error).
constexpr uint64_t kMaxCallbackData = 256ull << 20;

struct CallbackData {
  std::string bytes;
  bool sized = false;
};

void SizeCallbackData(void *data, uint64_t pending, std::vector<iovec> *buffers) {
  auto *held = static_cast<CallbackData *>(data);
  held->sized = true;
  buffers->clear();
  if (pending > kMaxCallbackData) return;
  held->bytes.resize(pending);
  if (pending > 0) buffers->push_back({&held->bytes[0], pending});
}

bool ProfileOn() {
  GTrace *trace = CurrentTrace();
  return trace && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
}

}  // namespace

int CidCache::GetEcPropsForCid(uint32_t cid, uint8_t *isEc, VolumeEcProps *props) {
  *isEc = 0;
  int error = 0;
  const int64_t volid = GetVolIdForCid(cid, &error);
  if (error) {
    TESK_TRACE(Cidcache, Error, "Error in getting VolId for cid %uerr %d", cid, error);
    return error;
  }
  if (const int result = tierInfo_.GetVolumeGateway(static_cast<int32_t>(volid), isEc, props)) {
    TESK_TRACE(Cidcache, Error, "Getting EC Props for volid %u err %d", unsigned(volid), result);
    return result;
  }
  return 0;
}

RpcBinding *CidCache::GetBraskGwBindingForCid(uint32_t cid, int *error) {
  int ignored = 0;
  const int64_t volid = GetVolIdForCid(cid, &ignored);
  RpcBinding *binding = nullptr;
  *error = tierInfo_.GetVolumeGatewayBinding(static_cast<int32_t>(volid), &binding);
  if (*error) {
    TESK_TRACE(Cidcache, Error, "Getting binding for volid %u err %d", unsigned(volid), *error);
    return nullptr;
  }
  return binding;
}

int CidCache::RenewBraskGwBinding(uint32_t cid, RpcBinding **binding) {
  int error = 0;
  const int64_t volid = GetVolIdForCid(cid, &error);
  if (error) {
    TESK_TRACE(Cidcache, Error, "Error in getting VolId for cid %uerr %d", cid, error);
    *binding = nullptr;
    return error;
  }
  const int32_t volume = static_cast<int32_t>(volid);
  if (const int result = tierInfo_.RenewVolumeGatewayBinding(volume, *binding)) return result;
  return tierInfo_.GetVolumeGatewayBinding(volume, binding);
}

int CidCache::SendReqToBraskGw(const fs::FidMsg &fid, uint16_t procedure,
                               const google::protobuf::MessageLite &request,
                               google::protobuf::MessageLite *reply, uint64_t length, void *buffer,
                               BraskGwDataCallback callback, void *context) {
  CallbackData held;
  GatewayReplyData data;
  if (callback) {
    data.sizer = SizeCallbackData;
    data.sizerData = &held;
  } else if (buffer && length > 0) {
    data.buffers.push_back({buffer, length});
  }
  const int result = SendReqToBraskGw(fid, procedure, request, reply, data);
  if (result == 0 && callback && held.sized)
    callback(context, held.bytes.data(), held.bytes.size());
  return result;
}

int CidCache::SendReqToBraskGw(const fs::FidMsg &fid, uint16_t procedure,
                               const google::protobuf::MessageLite &request,
                               google::protobuf::MessageLite *reply,
                               const GatewayReplyData &data) {
  const uint32_t cid = fid.cid();
  int error = 0;
  RpcBinding *binding = GetBraskGwBindingForCid(cid, &error);
  if (!binding) {
    TESK_TRACE(Cidcache, Error,
               "SendReqToBraskGw: Error in CidCache.GetBraskGWBinding %llu.%llu.%llu err:%d",
               static_cast<unsigned long long>(cid), static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()), error);
    return error;
  }
  const bool profile = ProfileOn();
  const uint64_t startMs = profile ? NowMillis() : 0;
  const bool withData = data.sizer != nullptr || !data.buffers.empty();
  const uint16_t sentProcedure = withData ? procedure | kReplyDataBit : procedure;
  int transportTries = 0;
  int renewals = 0;
  int renewError = 0;
  for (;;) {
    char peer[96];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, ">SendReqToBraskGw: gateway %s 38.%d fid %llu.%llu.%llu", peer,
               int(procedure), static_cast<unsigned long long>(cid),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()));
    const int e = binding->SendRequest(kGatewayProgram, sentProcedure, &request, reply, {},
                                       data.buffers, nullptr, nullptr, data.sizer, data.sizerData);
    if (e == kDataTooLong) {
      // The reply holds more data than the caller has room for: asking
      // again would bring the same answer.
      TESK_TRACE(Cidcache, Error, "Got response from gateway %s, procid %d cid %u err %d", peer,
                 int(procedure), cid, e);
      return e;
    }
    if (e != 0) {
      if (transportTries >= kMaxGatewayTries) {
        TESK_TRACE(Cidcache, Error, "Got response from gateway %s, procid %d cid %u err %d", peer,
                   int(procedure), cid, e);
        return e;
      }
      TESK_TRACE(Cidcache, Debug, "SendReqToBraskGw: RPC to BraskGw %s failed with error%s(%lld)",
                 peer, ApiCommonErrorString(e), static_cast<long long>(e));
      SleepMillis(kGatewayRetryPauseMs);
      ++transportTries;
      if ((renewError = RenewBraskGwBinding(cid, &binding)) != 0) break;
      continue;
    }
    const int status = GetBraskGwReplyStatus(procedure, *reply);
    if (status == kNoSuchDevice && renewals < kMaxGatewayTries) {
      // The gateway no longer serves the volume: ask which one does.
      TESK_TRACE(Cidcache, Debug, "SendReqToBraskGw: RPC to BraskGw %s failed with error%s(%lld)",
                 peer, ApiCommonErrorString(status), static_cast<long long>(status));
      ++renewals;
      if ((renewError = RenewBraskGwBinding(cid, &binding)) != 0) break;
      continue;
    }
    if (status != 0) {
      TESK_TRACE(Cidcache, Error, "Got response from gateway %s, procid %d cid %u err %d", peer,
                 int(procedure), cid, status);
      return status;
    }
    TESK_TRACE(Cidcache, Debug, "<SendReqToBraskGw: %s 38.%d fid %u.%u.%u err %d", peer,
               int(procedure), cid, fid.cinum(), fid.uniq(), 0);
    if (profile) {
      TESK_TRACE(ProfileRpc, Debug,
                 "Profile: BraskGWRPC %s proc %d FID %u.%u.%u took %ld msec error %d", peer,
                 int(procedure), cid, fid.cinum(), fid.uniq(),
                 static_cast<long>(NowMillis() - startMs), 0);
    }
    return 0;
  }
  TESK_TRACE(Cidcache, Error, "SendReqToBraskGw: RPC error%s(%lld) to BraskGw failed",
             ApiCommonErrorString(renewError), static_cast<long long>(renewError));
  return renewError;
}

}  // namespace tesk
