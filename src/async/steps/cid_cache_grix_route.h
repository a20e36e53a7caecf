// The location-server road of the asynchronous senders over a client's
// container location cache: its location-server list and rotation, and
// its hard-mount switch. The rotation runs on a dispatcher slot, so it
// takes the cache's move that never pauses; the sender backs off on a
// timer of the slot instead.
#pragma once

#include "async/steps/grix_comm.h"

namespace tesk {

class CidCache;

class CidCacheGrixRoute : public GrixRoute {
 public:
  explicit CidCacheGrixRoute(CidCache *cache) : cache_(cache) {}
  RpcBinding *GetGrixBinding(bool master) override;
  bool MoveToNextGrix(RpcBinding *failed, int32_t *tries, bool master,
                      bool flag_failed) override;
  bool hard_mount() override;
  void set_hard_mount() override;
  bool soft_mount_switch() override;
  void InsertContainer(const fs::grix::ContainerInfo &info, const char *caller) override;
  fs::IPType ip_type() override;

 private:
  CidCache *cache_;
};

}  // namespace tesk
