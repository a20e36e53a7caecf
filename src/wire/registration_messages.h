// The registration and heartbeat requests a client sends to the location
// server, what it takes up from their replies, and the external-NFS exports
// file that a POSIX client's heartbeat carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grix.pb.h"

namespace tesk {

// At most this many local addresses go into a registration.
constexpr size_t kMaxRegisteredAddresses = 16;

struct LocalAddress {
  fs::IPAddress address;
  bool ipv6 = false;
};

struct RegistrationFields {
  uint64_t fsid = 0;
  fs::CredentialsMsg creds;
  std::string version;   // the library's build version text
  std::string hostName;  // from the installation's host-name file
  std::vector<LocalAddress> addresses;
  // Transport statistics, when the client keeps them; null otherwise.
  const fs::grix::FileServerHeartbeatStats *stats = nullptr;
  bool posixClient = false;
  int posixKind = 0;      // the caller's class number (POSIX client only)
  std::string mountPath;  // the registration name (POSIX client only)
  std::string userName;   // the user the client runs as (POSIX client only)
};

// Fills a registration: fsid, creds, version, hostname, flag11 and flag45
// true, clienttype NFS_V4, the first 16 local addresses (IPv6 ones in
// ipv6addresses, the others in addresses, each carrying the host name),
// hbstats when given; a POSIX client adds posixclientinfo and the feature
// "feature.vip.ack", any other registrant flag23 true.
void BuildRegisterRequest(const RegistrationFields &fields,
                          fs::grix::FileServerRegisterRequest *request);

struct HeartbeatFields {
  uint64_t fsid = 0;
  fs::CredentialsMsg creds;
  uint32_t hbcount = 0;  // heartbeats that succeeded before this one
  // Statistics, when transport statistics or the memory monitor are on.
  const fs::grix::FileServerHeartbeatStats *stats = nullptr;
  bool posixClient = false;
  // POSIX client only; each may be null.
  const google::protobuf::RepeatedPtrField<fs::grix::VirtualIPInfo> *vipinfos =
      nullptr;
  const fs::grix::VirtualIPAck *storedAck = nullptr;
  const fs::grix::GetNfsExportsResponse *nfsExports = nullptr;
};

// Fills a heartbeat: fsid, creds, flag10 and flag29 true, hbcount, hbstats
// when given. A POSIX client adds its virtual-IP entries, the non-empty
// lists of its stored acknowledgement (vipack stays absent when all four are
// empty) and the exports information when given; any other registrant adds
// flag16 true.
void BuildHeartbeatRequest(const HeartbeatFields &fields,
                           fs::grix::FileServerHeartbeatRequest *request);

// The memory alarm of a heartbeat: memalarm true and both sizes in MiB.
void SetMemoryAlarm(uint64_t residentKib, uint64_t thresholdKib,
                    fs::grix::FileServerHeartbeatStats *stats);

// 100 * part / whole, at most 99; 99 when whole is 0.
uint64_t CappedPercentage(uint64_t part, uint64_t whole);

// Whether a registration reply's commands and cluster lists are taken up:
// always for a POSIX client, else only when flag22 is present and true.
bool TakesUpRegistrationReply(const fs::grix::FileServerRegisterResponse &reply,
                              bool posixClient);

// Whether a reply's external NFS servers replace the client's list: only
// when both clustergroups and extnfsservers are not empty.
bool ReplacesExternalNfsServers(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &groups,
    const google::protobuf::RepeatedPtrField<fs::grix::ExternalNfsServer> &servers);

// "<dir>/extnfs" followed by the fsid in lower-case hexadecimal.
std::string NfsExportsFilePath(const std::string &dir, uint64_t fsid);

struct NfsExportsLoad {
  bool present = false;       // a file was there; *exports was filled
  bool deleteFailed = false;  // the file could not be deleted afterwards
};

// Takes the exports file that the referral monitor left: *exports gets
// status -1, replaced by the file's message when the whole file was read
// and parses; the file is then deleted. Without a file *exports is left
// alone.
NfsExportsLoad LoadNfsExportsFile(const std::string &path,
                                  fs::grix::GetNfsExportsResponse *exports);

}  // namespace tesk
