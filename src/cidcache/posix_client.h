// What a cache keeps for a registered POSIX client or NFS server: the host
// name and fsid it registered with, a copy of that registration, the
// heartbeat sequence, and the worker that takes location-server failure
// reports off dispatcher slots. Plus the files it reads and the
// process-wide external-NFS hooks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cidcache/grix_report_worker.h"
#include "cidcache/heartbeat_stats.h"
#include "cidcache/referral_monitor.h"
#include "grix.pb.h"
#include "nfsmon.pb.h"

namespace tesk {

class CidCache;

constexpr int kHostNameMax = 256;

struct PosixClientState {
  std::mutex mutex;  // everything below
  char hostName[kHostNameMax] = {};
  uint64_t fsid = 0;
  bool nfsServer = false;
  std::string extNfsFile;  // NFS-server mode: the exports program's output
  fs::grix::FileServerRegisterRequest registration;
  uint32_t heartbeats = 0;  // successful heartbeats: the next sequence number
  HeartbeatStats stats;     // the baseline of the reported counters
  GrixReportWorker reports;
  ReferralMonitor referrals;  // NFS-server mode, in the first registering cache
  fs::VirtualIPMonitorResponse heldVips;  // reported by an NFS server's heartbeats
};

// Host id: the first line's leading hexadecimal digits (at most 16) of
// "<home>/hostid". False when the file cannot be read or holds no digit.
bool ReadHostIdFile(const std::string &home, uint64_t *hostId);
// The fsid of a POSIX client: MurmurHash64A of the mount path seeded with
// the host id, highest bit cleared.
uint64_t PosixClientFsid(const std::string &mountPath, uint64_t hostId);

// External-NFS hooks an embedding NFS server installs (both or none).
using ClearExternalNfsHook = void (*)(CidCache *cache, const std::vector<std::string> &names);
using SetExternalNfsHook = void (*)(int count, const std::vector<std::string> &names,
                                    const std::vector<std::string> &addresses);
void SetExternalNfsHooks(ClearExternalNfsHook clear, SetExternalNfsHook set);

// Referrals to external NFS servers (name, address list) as the location
// server last sent them; read by the referral monitor.
struct ExternalNfsReferrals {
  std::vector<std::string> names;
  std::vector<std::string> addresses;
};
ExternalNfsReferrals CurrentExternalNfsReferrals();

// Hands referrals to the hooks and keeps them for the referral monitor;
// nothing when the hooks are not both installed.
void HandOverExternalNfsServers(
    CidCache *cache,
    const google::protobuf::RepeatedPtrField<fs::grix::ExternalNfsServer> &servers);

}  // namespace tesk
