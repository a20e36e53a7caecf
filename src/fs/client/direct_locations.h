// The location seam of a client opened on one given container and server
// (direct and container mode): every request for that container goes to
// that server; entries never expire and nothing else is known.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"

namespace tesk {

class DirectLocations : public ClientLocations {
 public:
  DirectLocations(uint32_t rootCid, const RootServer &server, const char *clusterName,
                  bool secure, bool hardMount);

  RpcBinding *GetBinding(uint32_t cid, bool isUpdate, int *serverIndex, int *error,
                         bool failFast) override;
  bool IsServerUsable(uint32_t cid, RpcBinding *binding, int serverIndex) override;
  int RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpdate, int serverIndex) override;
  void InvalidateCid(uint32_t cid) override;
  void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpdate,
                          int serverIndex) override;
  int ReportNodeFailure(uint32_t cid, RpcBinding *binding, int serverIndex) override;
  bool HardMount() const override { return hardMount_; }

  // Repairs asked for so far (diagnosis and tests).
  int repairs() const { return repairs_.load(); }

 private:
  const uint32_t rootCid_;
  const RootServer server_;
  const std::string clusterName_;
  const bool secure_;
  const bool hardMount_;
  std::mutex mutex_;
  RpcBinding *binding_ = nullptr;
  std::atomic<int> repairs_{0};
};

}  // namespace tesk
