// What the file-system client needs of the container location cache: the
// one seam through which the client reaches it. Direct mode has its own
// small implementation (one seeded container and server); cluster mode
// plugs the container location cache in behind the same interface.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

class RpcBinding;
namespace fs {
namespace grix {
class ContainerInfo;
}
}  // namespace fs

class ClientLocations {
 public:
  virtual ~ClientLocations() = default;

  // A binding to a server of container `cid` (its master for an update).
  // `serverIndex` is in/out: where to start, and which server was chosen.
  // Null with `*error` set when no server can be had.
  virtual RpcBinding *GetBinding(uint32_t cid, bool isUpdate, int *serverIndex, int *error,
                                 bool failFast) = 0;
  // Whether the chosen server is worth a send now.
  virtual bool IsServerUsable(uint32_t cid, RpcBinding *binding, int serverIndex) = 0;
  // Repairs after failures. RemoveServer gives the container's servers
  // left.
  virtual int RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpdate,
                           int serverIndex) = 0;
  virtual void InvalidateCid(uint32_t cid) = 0;
  virtual void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpdate,
                                  int serverIndex) = 0;
  // Reports a failed master to the location server: 0, 11 (try later),
  // 108 (location server unreachable) or another error.
  virtual int ReportNodeFailure(uint32_t cid, RpcBinding *binding, int serverIndex) = 0;
  // Whether calls of this client retry without end.
  virtual bool HardMount() const = 0;
  // Turns that off (or on again). Default: the mount stays as it is.
  virtual void SetHardMount(bool on) { (void)on; }
  // Records servers of container `cid` that the caller already knows
  // (pairs of `addresses` and `ports`). Default: nothing is kept.
  virtual void AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                                const std::vector<uint16_t> &ports, const char *callerName) {
    (void)cid, (void)addresses, (void)ports, (void)callerName;
  }
  // Enters the location of container `cid` that a file server sent with
  // an answer (`callerName` names the asker in the log). Default: nothing
  // is kept.
  virtual void AddContainerInfo(uint32_t cid, const fs::grix::ContainerInfo &info,
                                const char *callerName) {
    (void)cid, (void)info, (void)callerName;
  }
  // Which server addresses this client can use, in the IPType numbering:
  // 3 both networks, 2 the external one only, else 1. Default: 1.
  virtual uint32_t IpType() const { return 1; }
  // Keeps (or no longer keeps) the cached servers of container `cid`
  // whatever happens to them. Default: nothing is cached.
  virtual void SetNoDelete(uint32_t cid, bool on) { (void)cid, (void)on; }
  // A user by name (or by uid when `name` is null) as the location server
  // knows it, with the user's name when `userName` is given: 0, 38 when
  // there is no location server to ask, or its error.
  virtual int GetUserInfo(const char *name, uint32_t uid, uint32_t *outUid,
                          std::vector<uint32_t> *gids, std::string *bytes,
                          std::string *userName = nullptr) {
    (void)name, (void)uid, (void)outUid, (void)gids, (void)bytes, (void)userName;
    return kNoLocationServer;
  }
  // User and group names (either may be null) to ids at the location
  // server: 0, 38 when there is none to ask, or its error.
  virtual int GetUserCreds(const char *user, const char *group, uint32_t *uid, uint32_t *gid) {
    (void)user, (void)group, (void)uid, (void)gid;
    return kNoLocationServer;
  }
  static constexpr int kNoLocationServer = kNotImplemented;
  // Writes what is known of container `cid` to the trace.
  virtual void DumpEntry(uint32_t cid) { (void)cid; }
  // The root container of volume `name`; `fresh` asks the location server
  // rather than what is already known. 0, 38 when there is none to ask, or
  // its error.
  virtual int GetCidForVolume(const std::string &name, bool fresh, uint32_t *cid) {
    (void)name, (void)fresh, (void)cid;
    return kNoLocationServer;
  }

  // Table calls: whether the container is a mirror or snapshot container,
  // the source container of a snapshot container, and the bindings of the
  // chosen server of a container (one per address; owned by the seam).
  virtual bool IsMirrorOrSnapshotCid(uint32_t cid) {
    (void)cid;
    return false;
  }
  virtual void AddSnapMapEntry(uint32_t snapCid, uint32_t rwCid) { (void)snapCid, (void)rwCid; }
  virtual RpcBinding *const *GetAllBindings(uint32_t cid, bool isUpdate, int *count) {
    (void)cid, (void)isUpdate;
    *count = 0;
    return nullptr;
  }
  // Added to a container id where a caller starts turning over such
  // bindings, so that clients spread over a server's addresses.
  virtual uint32_t BindingSpreadOffset() { return 0; }

  // Client debugging: the serialised reply to a client-debug procedure
  // (container information, refresh of a container, a server flagged
  // invalid, the location servers) for the value of its request. Default:
  // a reply with status 38, nothing of the kind being kept here.
  virtual std::string DebugAnswer(uint16_t procedure, int64_t value);
};

class FennClient;
namespace fs {
class ClusterConfEntry;
}

// Cluster mode: builds the client's seam from the location servers of a
// configuration entry and finds the root volume's container (*rootCid).
// Null with *error set when the cache cannot be set up.
using ClusterLocationsFactory = ClientLocations *(*)(FennClient *client,
                                                     const fs::ClusterConfEntry *entry,
                                                     uint32_t *rootCid, int *error);
void SetClusterLocationsFactory(ClusterLocationsFactory factory);
ClusterLocationsFactory GetClusterLocationsFactory();

}  // namespace tesk
