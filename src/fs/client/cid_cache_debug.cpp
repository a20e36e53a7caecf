// The client-debug program's procedures answered by the container location
// cache of a cluster-mode client.
#include "clientdebug.pb.h"
#include "fs/client/cid_cache_locations.h"

namespace tesk {

// The bytes are a serialized message whose type depends on the procedure, so the caller must parse
// them accordingly. The two cid procedures keep only the low 32 bits of value, while the other two
// pass it whole.
std::string CidCacheLocations::DebugAnswer(uint16_t procedure, int64_t value) {
  switch (procedure) {
    case fs::CidInfoProc: {
      fs::GetCidInfoResponse reply;
      cache_.GetCidInfo(static_cast<uint32_t>(value), &reply);
      return reply.SerializeAsString();
    }
    case fs::CidCacheRefreshProc: {
      fs::ClientDebugResponse reply;
      cache_.RefreshCid(static_cast<uint32_t>(value), &reply);
      return reply.SerializeAsString();
    }
    case fs::ServerInvalidProc: {
      fs::ClientDebugResponse reply;
      cache_.SetServerInvalid(value, &reply);
      return reply.SerializeAsString();
    }
    case fs::GrixInfoProc: {
      fs::GetGrixInfoResponse reply;
      cache_.GetGrixInfo(value, &reply);
      return reply.SerializeAsString();
    }
    default:
      // Procedures the cache does not answer fall through to the base class.
      return ClientLocations::DebugAnswer(procedure, value);
  }
}

}  // namespace tesk
