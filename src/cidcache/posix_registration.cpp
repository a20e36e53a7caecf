// Registration and heartbeat of a POSIX client or NFS server at the master
// location server (procedures 31 and 33), the commands it answers with,
// and the host-name, host-id and external-NFS files they use.
//
// Both exchanges may be called on a dispatcher slot; there they never
// sleep: a try that would back off, or a failure report that may pause
// while moving past a dead location server, goes to the cache's report
// worker and the call returns the error at once.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "cidcache/cid_cache_types.h"
#include "cidcache/cluster_group_tickets.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/grix_request_rules.h"
#include "cidcache/posix_client.h"
#include "fs/client/referral_runner.h"
#include "platform/api_common_error_string.h"
#include "platform/build_info.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/address/local_addresses.h"
#include "rpc/runtime/murmur_hash.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/location_request_rules.h"

namespace tesk {

namespace {

// Bounds the address array in RegisterPosixClient(), and so the number of addresses one
// registration carries.
constexpr int kMaxLocalAddresses = 16;
constexpr const char *kRegisterName = "tesk::fs::CidCache::RegisterPosixClient";
constexpr const char *kHeartbeatName = "tesk::fs::CidCache::PosixClientHeartbeat";

// Takes the name from the credentials, else from the password database, else the effective user id
// as digits. An entry that does not fit the 1024 byte buffer also ends in digits. pw_name points
// into that buffer, so it has to be copied into the returned string before the function ends.
std::string UserNameOf(const fs::CredentialsMsg &creds) {
  if (creds.has_username()) return creds.username();
  passwd entry{};
  passwd *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(geteuid());
}

// Only a null argument falls back to the environment and then the default; an empty string is used
// as given.
std::string HomeOf(const char *home) {
  if (home) return home;
  const char *env = std::getenv("TESK_HOME");
  return env ? env : "/opt/tesk";
}

// The reply status of a registration or heartbeat.
template <typename Reply>
int ReplyStatus(const google::protobuf::MessageLite &reply) {
  // The cast is unchecked: PosixExchange() must be given the instantiation that matches the type
  // of the reply it fills, as both callers do.
  return static_cast<const Reply &>(reply).status();
}

// The held virtual-IP entries, appended in order, and each list of the held
// acknowledgement that is not empty, into a heartbeat.
void CopyHeldVirtualIps(const fs::VirtualIPMonitorResponse &held,
                        fs::grix::FileServerHeartbeatRequest *request) {
  for (const auto &info : held.vipinfos()) *request->add_vipinfos() = info;
  const fs::grix::VirtualIPAck &ack = held.vipack();
  // Calling mutable_vipack() marks the acknowledgement as present even when nothing is added, so
  // each list is tested first and an empty acknowledgement stays out of the request.
  if (ack.ipinfos1_size() > 0) *request->mutable_vipack()->mutable_ipinfos1() = ack.ipinfos1();
  if (ack.ipinfos2_size() > 0) *request->mutable_vipack()->mutable_ipinfos2() = ack.ipinfos2();
  if (ack.ipinfos3_size() > 0) *request->mutable_vipack()->mutable_ipinfos3() = ack.ipinfos3();
  if (ack.ipinfos4_size() > 0) *request->mutable_vipack()->mutable_ipinfos4() = ack.ipinfos4();
}

}  // namespace

// ---- Files ----

int CidCache::ReadHostNameFile(const char *path, char *buffer) {
  // Puts the first line of the file, without its newline, into buffer, which must have room for
  // kHostNameMax bytes. Returns 0, or -1 with the buffer untouched; each failure path after the
  // open closes the file.
  FILE *file = std::fopen(path, "r");
  if (!file) {
    TESK_TRACE(Cidcache, Error, "Open hostname file %s failed: %s %d", path, strerror(errno),
               errno);
    return -1;
  }
  const int descriptor = fileno(file);
  if (descriptor < 0) {
    TESK_TRACE(
        Cidcache, Error,
        "fileno failed perhaps File Stream opened for Hostname file %s doesn't correspond to "
        "valid file stream",
        path);
    std::fclose(file);
    return -1;
  }
  struct stat status{};
  if (fstat(descriptor, &status) != 0) {
    TESK_TRACE(Cidcache, Error, "fstat on hostname file %s failed with %s %d", path,
               strerror(errno), errno);
    std::fclose(file);
    return -1;
  }
  // The size sets the length of the read buffer below, so a file that reports size 0 is refused
  // before anything is read.
  if (status.st_size == 0) {
    TESK_TRACE(Cidcache, Error, "HostNameFile %s is empty", path);
    std::fclose(file);
    return -1;
  }
  std::string line;
  try {
    // The extra byte is for the terminator fgets() writes. For a file holding "node7" and a
    // newline, the size is 6 and the buffer 7, so the whole line fits.
    line.assign(static_cast<size_t>(status.st_size) + 1, '\0');
  } catch (const std::bad_alloc &) {
    TESK_TRACE(Cidcache, Error, "Unable to allocate memory to read hostname from file %s", path);
    std::fclose(file);
    return -1;
  }
  const bool read = std::fgets(&line[0], static_cast<int>(line.size()), file) != nullptr;
  // End of file and a read error both give null from fgets(). The stream has to be asked which it
  // was before fclose() ends its life.
  const bool failed = !read && std::ferror(file);
  std::fclose(file);
  if (!read) {
    if (failed) {
      TESK_TRACE(Cidcache, Error, "Read from HostNameFile %s failed: %s %d", path,
                 strerror(errno), errno);
    } else {
      TESK_TRACE(Cidcache, Error, "HostNameFile %s is empty", path);
    }
    return -1;
  }
  // Cuts the zero padding off, so that back() sees the last character read and the newline can be
  // removed.
  line.resize(std::strlen(line.c_str()));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (line.empty()) {
    TESK_TRACE(Cidcache, Error, "HostNameFile %s has empty string", path);
    return -1;
  }
  // The terminator needs a byte too: 255 characters fit, 256 are refused.
  if (line.size() >= size_t(kHostNameMax)) {
    TESK_TRACE(Cidcache, Error, "HostName %s is greater than max expected len %u", line.c_str(),
               unsigned(kHostNameMax));
    return -1;
  }
  std::memcpy(buffer, line.c_str(), line.size() + 1);
  return 0;
}

// Parsing stops at the first character that is not hexadecimal: "1a2f-x" gives 0x1a2f, or 6703.
// "0x12" gives 0 from its single leading digit and still succeeds, while a line starting with a
// blank fails. *hostId is written only on success.
bool ReadHostIdFile(const std::string &home, uint64_t *hostId) {
  std::ifstream file(home + "/hostid");
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  uint64_t value = 0;
  size_t digits = 0;
  for (char c : line) {
    // Sixteen digits fill the 64 bits; a further one would shift the first digit out at the top.
    if (digits == 16 || !std::isxdigit(static_cast<unsigned char>(c))) break;
    const int nibble = std::isdigit(static_cast<unsigned char>(c))
                           ? c - '0'
                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value << 4 | uint64_t(nibble);
    ++digits;
  }
  if (digits == 0) return false;
  *hostId = value;
  return true;
}

// The same mount path and host id give the same fsid again, so a restarted client can register
// under its earlier fsid without having stored it.
uint64_t PosixClientFsid(const std::string &mountPath, uint64_t hostId) {
  return MurmurHash64A(mountPath.data(), static_cast<int32_t>(mountPath.size()), hostId) &
         ~(uint64_t(1) << 63);
}

// The usable local addresses of this cache's RPC server, else of the
// process's first one.
int CidCache::LocalAddresses(IpAddr *out, int maximum) const {
  // A negative configured instance means the one DispatchGetInstance() reports. The process-wide
  // list is used when that instance and slot have no server addresses, and also when the server
  // yields none.
  const int instance = options_.rpcInstance >= 0 ? options_.rpcInstance : DispatchGetInstance();
  if (const ServerAddresses *server = FindServerAddresses(instance, options_.rpcSlot)) {
    const int found = server->GetLocalIpAddresses(out, maximum, 0);
    if (found > 0) return found;
  }
  return RpcGetLocalIpAddresses(out, maximum);
}

PosixClientState &CidCache::Posix() {
  // The state is made on first use. call_once lets several threads arrive together and still get
  // the same object, which the cache owns.
  std::call_once(posixOnce_, [this] { posix_.reset(new PosixClientState); });
  return *posix_;
}

// ---- Commands ----

int CidCache::HandleServerCommands(
    const google::protobuf::RepeatedPtrField<fs::grix::FileServerCommand> &commands,
    const fs::Key *key, int *reregister) {
  // The only effect on the caller is *reregister, which is set to 1 and never cleared, so the
  // caller must initialise it. With a null pointer the request to register again is only logged.
  // The virtual-IP commands in the first group are accepted without action here, and an unknown
  // command is logged without stopping the ones after it.
  const int count = commands.size();
  if (count == 0 && !key) {
    TESK_TRACE(Cidcache, Debug, "No commands are sent in the heartbeat");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    switch (commands.Get(i).work()) {
      case fs::grix::FileServerCommand::NO_WORK:
      case fs::grix::FileServerCommand::VOLUME_PROPERTIES:
      case fs::grix::FileServerCommand::TAKEOVER_VIRTUAL_IP:
      case fs::grix::FileServerCommand::RELINQUISH_VIRTUAL_IP:
      case fs::grix::FileServerCommand::RELINQUISH_ALL_VIRTUAL_IPS:
        break;
      case fs::grix::FileServerCommand::SERVER_REGISTRATION:
        TESK_TRACE(Cidcache, Info, "GRIX asked to reregister");
        if (reregister) *reregister = 1;
        break;
      case fs::grix::FileServerCommand::RELINQUISH_ALL_VIPS_REREG:
        TESK_TRACE(Cidcache, Info, "GRIX asked to relinquish all ips and reregister");
        if (reregister) *reregister = 1;
        break;
      default:
        TESK_TRACE(Cidcache, Warn, "Unknown command received from GRIX %d",
                   static_cast<int>(commands.Get(i).work()));
        break;
    }
  }
  if (key) TESK_TRACE(Cidcache, Debug, "Pushing the key information to nfs monitor");
  return 0;
}

// ---- The exchange loop ----

// One exchange with the master, retried as registration and heartbeat do.
// 0 with the reply, else the error or status that ended it; the
// registration's lines name `mountPath` and `user`.
int CidCache::PosixExchange(uint16_t procedure, const google::protobuf::MessageLite &request,
                            google::protobuf::MessageLite *reply, StatusOf statusOf,
                            const char *mountPath, const std::string &user,
                            RpcBinding **usedOut) {
  // The procedure number alone selects the log texts and callbacks; the retry loop itself is in
  // CallGrix(). The callbacks capture parameters and locals of this call by reference, so the
  // rules must not be used after it returns.
  const bool registering = procedure == fs::grix::FileServerRegisterProc;
  GrixRequestRules rules(registering ? kRegisterName : kHeartbeatName,
                         registering ? "Registration RPC" : "Heartbeat RPC", procedure, statusOf);
  rules.master = true;
  rules.retryAnswer = RetryAnswer::kCountedFirst;
  // Determined for each exchange, because the same cache may register or send heartbeats from a
  // dispatcher slot one time and from an ordinary thread another.
  rules.neverPauses = OnDispatcherSlot();
  // After each exchange, and again for an answer 3 or 30 with its status.
  auto registered = [mountPath, &user](const char *peer, int r) {
    TESK_TRACE(Cidcache, Info, "Registering to GRIX %s, with mount path %s, user %s", peer,
               mountPath, user.c_str());
    TESK_TRACE(Cidcache, Info, "Registering to GRIX %s returned with %d", peer, r);
  };
  rules.sent = [&](const GrixTry &t) {
    // Each try overwrites this, so the caller ends up with the binding of the last one. It keeps
    // its initial value when no try was sent.
    if (usedOut) *usedOut = t.binding;
    if (registering) {
      registered(t.peer, t.error);
    } else {
      TESK_TRACE(Cidcache, Debug, "Heartbeating to GRIX %s, return %lld", t.peer,
                 static_cast<long long>(t.error));
    }
  };
  rules.retried = [&](const GrixTry &t) {
    if (registering) {
      registered(t.peer, t.status);
    } else {
      TESK_TRACE(Cidcache, Info, "Heartbeating to GRIX %s, return %lld", t.peer,
                 static_cast<long long>(t.status));
    }
  };
  if (registering) {
    // Set for registration only; a heartbeat leaves this callback at its default.
    rules.unsupported = [](const GrixTry &) {
      TESK_TRACE(Cidcache, Error,
                 "Registration RPC failed possibly due to use of non impersonated ticket. Please "
                 "use an impersonated ticket");
    };
  }
  rules.failed = [&](const GrixTry &t) {
    if (registering) {
      TESK_TRACE(Cidcache, Error, "Registering to GRIX %s, with mount path %s, user %s", t.peer,
                 mountPath, user.c_str());
      TESK_TRACE(Cidcache, Error, "Registering to GRIX %s failed with %s(%d)", t.peer,
                 ApiCommonErrorString(t.error), t.error);
    } else {
      TESK_TRACE(Cidcache, Error, "Heartbeat RPC to GRIX %s failed with error %s(%d)", t.peer,
                 ApiCommonErrorString(t.error), t.error);
    }
  };
  return CallGrix(rules, request, reply);
}

// ---- Registration ----

int CidCache::RegisterPosixClient(const char *mountPath, int kind, uint64_t *fsid,
                                  int *notRegistered, bool nfsServer, const char *home) {
  // Builds the request, derives the fsid, exchanges it with the master and then applies the reply.
  // *notRegistered is only ever set to 1, so the caller has to clear it first, and it must be read
  // along with the return value: a POSIX client can get 0 and still be unregistered, while the
  // host name failures return an error without setting it.
  PosixClientState &state = Posix();
  const std::string mount = mountPath ? mountPath : "";
  fs::grix::FileServerRegisterRequest request;
  fs::CredentialsMsg *creds = request.mutable_creds();
  AddCredentials(creds);
  // Needs the credentials filled in just above, since a user name in them takes precedence over
  // that of the process.
  const std::string user = UserNameOf(*creds);
  if (nfsServer) {
    request.add_features("feature.vip.ack");
  } else {
    request.set_flag23(true);
    FillPosixClientInfo(kind, mount, user, request.mutable_posixclientinfo());
  }
  request.set_version(GetBuildVersionString());
  request.set_flag11(true);
  request.set_clienttype(fs::grix::NFS_V4);
  request.set_flag45(true);

  const std::string installHome = HomeOf(home);
  const std::string hostNamePath = installHome + "/hostname";
  // Tested before the file is opened; 255 characters pass and 256 give kInvalid.
  if (hostNamePath.size() > 255) {
    TESK_TRACE(Cidcache, Error, "hostname file:%s path too long", hostNamePath.c_str());
    return kInvalid;
  }
  char hostName[kHostNameMax] = {};
  if (ReadHostNameFile(hostNamePath.c_str(), hostName) != 0) {
    TESK_TRACE(Cidcache, Error, "Couldn't obtain hostname from file:%s", hostNamePath.c_str());
    return kNoEntry;
  }
  request.set_hostname(hostName);

  IpAddr local[kMaxLocalAddresses];
  const int found = LocalAddresses(local, kMaxLocalAddresses);
  if (found <= 0) {
    if (const char *subnets = std::getenv("TESK_SUBNETS")) {
      TESK_TRACE(Cidcache, Error,
                 "Could not find local IP address with mask %s for %s. Verify that the subnet "
                 "mask provided is valid.  Exiting",
                 subnets, hostName);
    } else {
      TESK_TRACE(Cidcache, Error, "Could not find local IP address for %s. Exiting.", hostName);
    }
    // Without a local address the process ends with status 1, so callers never see this case as an
    // error code.
    std::exit(1);
  }
  for (int i = 0; i < found; ++i) {
    // IPv4 and IPv6 addresses go into separate lists of the request, and each entry repeats the
    // host name.
    fs::IPAddress *address =
        local[i].IsIpv6() ? request.add_ipv6addresses() : request.add_addresses();
    local[i].ToIPAddress(address);
    address->set_hostname(hostName);
  }

  // An fsid other than 0 from the caller is kept, and the host id file is then not read at all.
  // Null or 0 means it has to be derived, which makes a readable host id file a condition of
  // registering.
  uint64_t id = fsid ? *fsid : 0;
  if (id == 0) {
    uint64_t hostId = 0;
    if (!ReadHostIdFile(installHome, &hostId)) {
      TESK_TRACE(Cidcache, Debug, "Could not read hostid file");
      if (notRegistered) *notRegistered = 1;
      return kNoEntry;
    }
    TESK_TRACE(Cidcache, Debug, "hostid from file %llu ", static_cast<unsigned long long>(hostId));
    // An NFS server uses the host id unchanged, including its top bit. A POSIX client hashes its
    // mount path with it, so two mounts on one host get different fsids unless the hashes collide.
    id = nfsServer ? hostId : PosixClientFsid(mount, hostId);
    if (!nfsServer) {
      TESK_TRACE(Cidcache, Debug, "fsid has been generated %llu ",
                 static_cast<unsigned long long>(id));
    }
  } else {
    TESK_TRACE(Cidcache, Debug, "fsid has been passed %llu ", static_cast<unsigned long long>(id));
  }
  // Handed back before the exchange, so the caller knows the fsid even if registration fails and
  // can pass it in on the next attempt.
  if (fsid) *fsid = id;
  request.set_fsid(id);
  {
    // Host name and fsid are recorded before the outcome is known. The lock ends with this block,
    // so it is not held during the exchange, which can take long and be retried.
    std::lock_guard<std::mutex> lock(state.mutex);
    std::memcpy(state.hostName, hostName, sizeof hostName);
    state.fsid = id;
    // Only ever switched on here: a later registration as a POSIX client does not reset it.
    if (nfsServer) state.nfsServer = true;
    // The RPC statistics, when kept, go with the registration too.
    fs::grix::FileServerHeartbeatStats stats;
    // A null memory monitor is passed here, unlike in the heartbeat, which passes the cache's own.
    // Fill() decides whether there is anything to attach.
    if (state.stats.Fill(nullptr, &stats)) *request.mutable_hbstats() = stats;
  }

  fs::grix::FileServerRegisterResponse reply;
  RpcBinding *used = nullptr;
  const int r =
      PosixExchange(fs::grix::FileServerRegisterProc, request, &reply,
                    &ReplyStatus<fs::grix::FileServerRegisterResponse>, mount.c_str(), user, &used);
  if (r != 0) {
    if (notRegistered) *notRegistered = 1;
    return r;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // The copy is replaced only after the exchange succeeded, so a failed attempt leaves the
    // previous registration in place. Setting the export path here is what makes later heartbeats
    // look for that file.
    state.registration = request;
    if (nfsServer) state.extNfsFile = ExportFilePath(id);
  }
  // The exchange worked, but the reply does not confirm a POSIX client. It returns 0 with
  // *notRegistered set and skips the rest of the reply. An NFS server goes on regardless of the
  // flag.
  if (!reply.flag22() && !nfsServer) {
    if (notRegistered) *notRegistered = 1;
    return 0;
  }
  // Null for the last argument: a request to register again that comes with the answer to a
  // registration is logged and not acted on.
  HandleServerCommands(reply.commands(), reply.has_serverkey() ? &reply.serverkey() : nullptr,
                       nullptr);
  // Both files go before the cluster groups of this reply are installed, and also when it brings
  // none. The results are ignored, so a file that does not exist is no error.
  std::remove((installHome + "/conf/global-tesk-clusters.conf").c_str());
  std::remove((installHome + "/conf/global-ssl-truststore").c_str());
  if (reply.clustergroups_size() > 0) {
    TESK_TRACE(Cidcache, Info, "Received Cluster Group info numClusters %d numReferrals %d",
               reply.clustergroups_size(), reply.extnfsservers_size());
    InstallClusterGroupTickets(reply.clustergroups(), used, used == GetGrixBindingChecked(true),
                               options_.clusterConfPath);
    client_->ClusterGroupsReceived(reply.clustergroups(), nfsServer);
    // A POSIX client is finished here. External NFS servers and the referral monitor below concern
    // NFS servers only.
    if (!nfsServer) return 0;
    if (reply.extnfsservers_size() > 0) HandOverExternalNfsServers(this, reply.extnfsservers());
  }
  // The turn is what keeps several caches in one process from each starting a monitor.
  if (nfsServer && TakeReferralMonitorTurn()) {
    std::string exportFile;
    {
      // The path is copied under the lock so that Start() runs without it.
      std::lock_guard<std::mutex> lock(state.mutex);
      exportFile = state.extNfsFile;
    }
    const int e = state.referrals.Start(exportFile);
    if (e != 0) {
      TESK_TRACE(Cidcache, Error, "Referral Monitor thread start failed %s (%d)",
                 ApiCommonErrorString(e), e);
      // Giving the turn back after a failed start lets a later registration try again.
      ReleaseReferralMonitorTurn();
    }
  }
  return 0;
}

// ---- Heartbeat ----

int CidCache::PosixClientHeartbeat(uint64_t fsid, int *reregister, bool nfsServer,
                                   uint32_t *out2) {
  // Collects the state under short locks, sends it without holding one, and commits the result
  // only on success. As with the commands, *reregister is set to 1 when asked for and otherwise
  // left alone, so the caller initialises it.
  PosixClientState &state = Posix();
  fs::grix::FileServerHeartbeatRequest request;
  request.set_fsid(fsid);
  request.set_flag10(true);
  // The heartbeat of a client that holds no virtual IPs (POSIX mode)
  // says so; an NFS server's carries its virtual-IP state instead.
  if (!nfsServer) request.set_flag16(true);
  request.set_flag29(true);
  std::string extNfsFile;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counts successful heartbeats only: after three of them the next request carries 3, and if
    // that one fails the following request carries 3 again.
    request.set_hbcount(state.heartbeats);
    extNfsFile = state.extNfsFile;
    if (nfsServer) CopyHeldVirtualIps(state.heldVips, &request);
  }
  if (nfsServer && !extNfsFile.empty()) {
    std::ifstream file(extNfsFile, std::ios::binary);
    if (file) {
      // A file left by the monitor is reported; -1 says it could not be read.
      request.mutable_extnfsserversinfo()->set_status(-1);
      const std::string bytes((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
      struct stat status{};
      fs::grix::GetNfsExportsResponse parsed;
      // The size on disk must equal the number of bytes read, so a file that was read short or has
      // grown since is not parsed and the status stays -1.
      if (stat(extNfsFile.c_str(), &status) == 0 && size_t(status.st_size) == bytes.size() &&
          parsed.ParseFromString(bytes)) {
        *request.mutable_extnfsserversinfo() = parsed;
      }
      // Removed whether or not it parsed, and before the heartbeat is sent. Unless the removal
      // fails, the contents are reported once, and later heartbeats carry no export information
      // until a new file appears.
      if (std::remove(extNfsFile.c_str()) != 0) {
        TESK_TRACE(Cidcache, Error, "Error deleting %s", extNfsFile.c_str());
      }
    }
    if (request.has_extnfsserversinfo()) {
      const fs::grix::GetNfsExportsResponse &info = request.extnfsserversinfo();
      TESK_TRACE(Cidcache, Debug, "status %s errMsg %d numServers %d",
                 std::to_string(info.status()).c_str(), 0, info.nfsservers_size());
      for (const auto &server : info.nfsservers()) {
        TESK_TRACE(Cidcache, Debug, "server name %s ips %s numExports %d",
                   server.servername().c_str(), server.ips().c_str(), server.exports_size());
        for (const auto &exported : server.exports()) {
          TESK_TRACE(Cidcache, Debug, "path %s size %s", exported.path(), exported.size());
          TESK_TRACE(Cidcache, Debug, "used %s avail %s", exported.used(), exported.avail());
        }
      }
    }
  }
  AddCredentials(request.mutable_creds());
  {
    // A second short hold: reading the export file and adding the credentials happened in between
    // without the lock.
    std::lock_guard<std::mutex> lock(state.mutex);
    fs::grix::FileServerHeartbeatStats stats;
    if (state.stats.Fill(&memory_, &stats)) *request.mutable_hbstats() = stats;
  }

  fs::grix::FileServerHeartbeatResponse reply;
  RpcBinding *used = nullptr;
  // Mount path and user are empty because only the log lines of a registration use them.
  const int r =
      PosixExchange(fs::grix::FileServerHeartbeatProc, request, &reply,
                    &ReplyStatus<fs::grix::FileServerHeartbeatResponse>, "", std::string(), &used);
  // Returning here leaves the held virtual IPs and the sequence number as they were, so the next
  // heartbeat sends them again.
  if (r != 0) {
    char peer[96];
    GrixPeerText(used, peer, sizeof peer);
    TESK_TRACE(Cidcache, Error, "Heartbeating to GRIX %s failed with status %lld", peer,
               static_cast<long long>(r));
    return r;
  }
  if (reply.commands_size() > 0) {
    HandleServerCommands(reply.commands(), nullptr, reregister);
  }
  // Both fields are tested for presence, so a reply without them leaves *out2 and the client's
  // RDMA setting unchanged instead of resetting them to a default.
  if (reply.has_num2() && out2) *out2 = reply.num2();
  if (reply.has_rdmaallowed()) client_->SetRdmaAllowed(reply.rdmaallowed());
  if (reply.clustergroups_size() > 0) {
    TESK_TRACE(Cidcache, Info, "Received Cluster Group info numClusters %d numReferrals %d",
               reply.clustergroups_size(), reply.extnfsservers_size());
    InstallClusterGroupTickets(reply.clustergroups(), used, used == GetGrixBindingChecked(true),
                               options_.clusterConfPath);
    client_->ClusterGroupsReceived(reply.clustergroups(), nfsServer);
    // Looked at only when the reply also brings cluster groups, as in registration; external
    // servers sent alone are not handed over.
    if (nfsServer && reply.extnfsservers_size() > 0) {
      HandOverExternalNfsServers(this, reply.extnfsservers());
    }
  }
  // Taken after the reply has been handled, so the client calls and the ticket installation above
  // run without this lock.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (nfsServer) state.heldVips.Clear();
  ++state.heartbeats;
  return 0;
}

// Replaces what was held before instead of adding to it. The entries go out with NFS server
// heartbeats until one succeeds and clears them.
void CidCache::HoldVirtualIps(const fs::VirtualIPMonitorResponse &held) {
  PosixClientState &state = Posix();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.heldVips = held;
}

// The copy is made while the lock is held, so a heartbeat that clears the held entries later does
// not affect the caller's result.
fs::VirtualIPMonitorResponse CidCache::HeldVirtualIps() {
  PosixClientState &state = Posix();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.heldVips;
}

}  // namespace tesk
