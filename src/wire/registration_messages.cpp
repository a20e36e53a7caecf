#include "wire/registration_messages.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "wire/location_request_rules.h"

namespace tesk {

namespace grix = fs::grix;

void BuildRegisterRequest(const RegistrationFields &fields,
                          grix::FileServerRegisterRequest *request) {
  request->Clear();
  request->set_fsid(fields.fsid);
  *request->mutable_creds() = fields.creds;
  request->set_version(fields.version);
  request->set_hostname(fields.hostName);
  request->set_flag11(true);
  request->set_flag45(true);
  request->set_clienttype(grix::NFS_V4);
  size_t listed = 0;
  for (const LocalAddress &local : fields.addresses) {
    if (listed++ == kMaxRegisteredAddresses) break;
    fs::IPAddress *entry = local.ipv6 ? request->add_ipv6addresses()
                                      : request->add_addresses();
    *entry = local.address;
    entry->set_hostname(fields.hostName);
  }
  if (fields.stats != nullptr) *request->mutable_hbstats() = *fields.stats;
  if (fields.posixClient) {
    FillPosixClientInfo(fields.posixKind, fields.mountPath, fields.userName,
                        request->mutable_posixclientinfo());
    request->add_features("feature.vip.ack");
  } else {
    request->set_flag23(true);
  }
}

namespace {

void CopyNonEmptyAckLists(const grix::VirtualIPAck &stored,
                          grix::FileServerHeartbeatRequest *request) {
  if (stored.ipinfos1_size() == 0 && stored.ipinfos2_size() == 0 &&
      stored.ipinfos3_size() == 0 && stored.ipinfos4_size() == 0) {
    return;
  }
  grix::VirtualIPAck *ack = request->mutable_vipack();
  if (stored.ipinfos1_size() > 0) *ack->mutable_ipinfos1() = stored.ipinfos1();
  if (stored.ipinfos2_size() > 0) *ack->mutable_ipinfos2() = stored.ipinfos2();
  if (stored.ipinfos3_size() > 0) *ack->mutable_ipinfos3() = stored.ipinfos3();
  if (stored.ipinfos4_size() > 0) *ack->mutable_ipinfos4() = stored.ipinfos4();
}

}  // namespace

void BuildHeartbeatRequest(const HeartbeatFields &fields,
                           grix::FileServerHeartbeatRequest *request) {
  request->Clear();
  request->set_fsid(fields.fsid);
  *request->mutable_creds() = fields.creds;
  request->set_flag10(true);
  request->set_flag29(true);
  request->set_hbcount(fields.hbcount);
  if (fields.stats != nullptr) *request->mutable_hbstats() = *fields.stats;
  if (!fields.posixClient) {
    request->set_flag16(true);
    return;
  }
  if (fields.vipinfos != nullptr) *request->mutable_vipinfos() = *fields.vipinfos;
  if (fields.storedAck != nullptr) CopyNonEmptyAckLists(*fields.storedAck, request);
  if (fields.nfsExports != nullptr) {
    *request->mutable_extnfsserversinfo() = *fields.nfsExports;
  }
}

void SetMemoryAlarm(uint64_t residentKib, uint64_t thresholdKib,
                    grix::FileServerHeartbeatStats *stats) {
  stats->set_memalarm(true);
  stats->set_rssmb(residentKib >> 10);
  stats->set_rssalarmmb(thresholdKib >> 10);
}

uint64_t CappedPercentage(uint64_t part, uint64_t whole) {
  if (whole == 0 || part >= whole) return 99;
  const unsigned __int128 percent =
      static_cast<unsigned __int128>(part) * 100 / whole;
  return percent > 99 ? 99 : static_cast<uint64_t>(percent);
}

bool TakesUpRegistrationReply(const grix::FileServerRegisterResponse &reply,
                              bool posixClient) {
  return posixClient || (reply.has_flag22() && reply.flag22());
}

bool ReplacesExternalNfsServers(
    const google::protobuf::RepeatedPtrField<grix::ClusterGroupConf> &groups,
    const google::protobuf::RepeatedPtrField<grix::ExternalNfsServer> &servers) {
  return !groups.empty() && !servers.empty();
}

std::string NfsExportsFilePath(const std::string &dir, uint64_t fsid) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(fsid));
  return dir + "/extnfs" + hex;
}

NfsExportsLoad LoadNfsExportsFile(const std::string &path,
                                  grix::GetNfsExportsResponse *exports) {
  NfsExportsLoad load;
  std::ifstream in(path, std::ios::binary);
  if (!in) return load;
  load.present = true;
  exports->Clear();
  exports->set_status(-1);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  in.close();
  grix::GetNfsExportsResponse parsed;
  if (size >= 0 && static_cast<std::streamoff>(bytes.size()) == size &&
      parsed.ParseFromString(bytes)) {
    exports->Swap(&parsed);
  }
  load.deleteFailed = std::remove(path.c_str()) != 0;
  return load;
}

}  // namespace tesk
