/*
 * Plays the location server: it answers lookups of containers, volumes, users and tickets, takes
 * registrations and heartbeats, and handles reports of failed file servers. Serve parses the
 * protobuf request of each procedure, reads or changes GrixModel (containers, volumes, servers)
 * and Model (users, keys, running nodes), and serializes the reply. The Fill helpers turn model
 * records into reply messages, so a container looks alike in the procedures that return one.
 * Requests only a master may answer are turned away before the model is touched, while ServeStatus
 * replies with a scripted status without running the procedure.
 */
#include "testcluster/programs/grix.h"

#include <arpa/inet.h>

#include "grix.pb.h"
#include "testcluster/programs/grix_identity.h"
#include "testcluster/programs/grix_tier.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

// Statuses of the simulated location server.
constexpr int32_t kNoSuchEntry = kNotFound;
// The two statuses below borrow shared error codes, so a caller sees a server that is not master
// as read-only.
constexpr int32_t kNotMaster = kReadOnly;
constexpr int32_t kTryAgainAlive = kTryAgain;
constexpr uint64_t kTicketExpiry = 4102444800;  // 2100-01-01

// Gives the address in host byte order with the first octet in the top byte, the form the integer
// host fields of the messages use. DottedOf is the way back.
uint32_t Ipv4Of(const std::string &dotted) {
  in_addr parsed{};
  inet_pton(AF_INET, dotted.c_str(), &parsed);
  return ntohl(parsed.s_addr);
}

std::string DottedOf(uint32_t value) {
  char text[INET_ADDRSTRLEN] = {};
  // Undoes the ntohl of Ipv4Of, so an address sent out by FillServer comes back as the same text
  // when a client reports it.
  const in_addr address{htonl(value)};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A server is reported under the id its node puts in its frames, when a
// node serves at its address; else under the id the test gave it.
uint64_t ReportedId(const Model &model, const std::string &address, uint16_t port,
                    uint64_t given) {
  // 0 means that no node runs at this address and port.
  const uint64_t running = model.NodeServerId(address + ":" + std::to_string(port));
  return running != 0 ? running : given;
}

void FillGateway(const Model &model, const SimFileServer &sim, fs::GatewayInfo *gw) {
  // The gateway is identified through its first port; with no ports there is nothing to look up,
  // and the given id is used.
  gw->set_gwid(sim.gw_ports.empty()
                   ? sim.gwid
                   : ReportedId(model, sim.gw_address, sim.gw_ports.front(), sim.gwid));
  for (uint16_t port : sim.gw_ports) {
    // One address entry per port, each repeating the same host. Without a gateway address the
    // ports are sent with the host unset.
    fs::IPAddress *address = gw->add_ips();
    if (!sim.gw_address.empty()) address->set_host(static_cast<int32_t>(Ipv4Of(sim.gw_address)));
    address->set_port(port);
  }
}

void FillServer(const Model &model, const SimFileServer &sim, fs::Server *server,
                bool withGateway = false) {
  server->set_serverid(ReportedId(model, sim.address, sim.port, sim.id));
  // A gateway id of 0 marks a server without a gateway. This and the topology are set before the
  // return below, so a server without an address still reports them.
  if (withGateway && sim.gwid != 0) FillGateway(model, sim, server->mutable_braskgwinfo());
  if (!sim.topology.empty()) server->set_text11(sim.topology);
  if (sim.address.empty()) return;  // a server known without any address
  fs::IPAddress *address = server->add_ips();
  // The host field is signed: addresses whose first octet is 128 or more turn negative but keep
  // their bits, and procedure 8 casts them back to unsigned.
  address->set_host(static_cast<int32_t>(Ipv4Of(sim.address)));
  address->set_port(sim.port);
  if (!sim.hostname.empty()) address->set_hostname(sim.hostname);
}

bool FillContainer(const Model &model, const GrixModel &grix, const SimContainer &container,
                   fs::grix::ContainerInfo *info, bool withGateway = false) {
  info->set_cid(static_cast<int32_t>(container.cid));
  info->set_volid(container.volid);
  if (container.snapshot) {
    info->set_snapid(1);
    info->set_rwvolid(container.rwvolid);
    // A snapshot container stands for the root container of its volume.
    SimVolume source;
    // The root id is sent only if the source volume is still known and has a root; the snapshot's
    // other fields do not depend on it.
    if (grix.FindVolumeById(container.rwvolid, &source) && source.rootcid != 0) {
      info->set_rwcid(static_cast<int32_t>(source.rootcid));
    }
  }
  if (container.mirrorcid) info->set_mirrorcid(static_cast<int32_t>(container.mirrorcid));
  // Unreachable servers are set aside and appended at the end, so clients that try servers in
  // order meet the reachable ones first. Replicas 1, 2 and 3 with 2 unreachable are listed as 1,
  // 3, 2, and 2 is repeated in the unreachable list.
  std::vector<SimFileServer> unreachable;
  for (uint64_t id : container.replicas) {
    SimFileServer server;
    // A replica id without a server record is skipped and does not fail the lookup.
    if (!grix.FindFileServer(id, &server)) continue;
    if (!server.reachable) {
      unreachable.push_back(server);
      continue;
    }
    FillServer(model, server, info->add_aservers(), withGateway);
    // The master is named only when it is reachable, since unreachable servers have left the loop
    // by now. Otherwise the field stays unset, which tells the client that the container has no
    // master at present.
    if (id == container.master) FillServer(model, server, info->mutable_mserver(), withGateway);
  }
  for (const SimFileServer &server : unreachable) {
    FillServer(model, server, info->add_aservers());
    FillServer(model, server, info->add_unreachableservers());
  }
  return true;
}

// Reachable location servers first; the unreachable ones follow and are
// repeated in the unreachable list.
void FillGrixList(const GrixModel &grix, fs::grix::ContainerRootLookupResponse *reply) {
  const std::vector<SimGrixEndpoint> endpoints = grix.GrixEndpoints();
  // Two passes over the same list keep the endpoints in their order within each group.
  for (bool reachable : {true, false}) {
    for (const SimGrixEndpoint &endpoint : endpoints) {
      if (endpoint.reachable != reachable) continue;
      fs::IPPort node;
      node.add_ips(static_cast<int32_t>(Ipv4Of(endpoint.address)));
      node.set_port(endpoint.port);
      *reply->add_grixaddrs() = node;
      if (!reachable) *reply->add_unreachablegrixaddrs() = node;
    }
  }
}

void FillClusterGroupEntry(const SimClusterGroupEntry &entry, fs::grix::ClusterGroupConf *conf) {
  conf->set_clustername(entry.name);
  conf->set_grixhosts(entry.hostText);
  // Each node becomes an entry of its own with a single address and port. Registration, heartbeat
  // and the cluster group listing share this function, so a client gets the same form from all
  // three.
  for (const SimGrixEndpoint &node : entry.nodes) {
    fs::IPPort *address = conf->add_grixnodes()->add_ipports();
    address->add_ips(static_cast<int32_t>(Ipv4Of(node.address)));
    address->set_port(node.port);
  }
  if (!entry.encodedTicket.empty()) conf->set_encodedticket(entry.encodedTicket);
  if (!entry.trustStore.empty()) conf->set_text10(entry.trustStore);
}

// Container ids a container assignment looks through.
constexpr uint32_t kMaxAssignedCid = 1u << 16;

bool OnlyMasterServes(uint16_t procedure, const std::string &request) {
  switch (procedure) {
    case 2: case 8: case 16: case 22: case 31: case 33: case 61: case 72: case 190: case 192:
    case 327:
      return true;
    // A container lookup needs the master only if it asks for gateways; a plain one is answered by
    // any location server, and so is a request that does not parse.
    case 4: {
      fs::grix::ContainerLookupRequest lookup;
      return lookup.ParseFromString(request) && lookup.needbraskgw();
    }
    default:
      return false;
  }
}

// A page of the containers of volume `volumeid` from `startcontainerid`
// on, at most `maxcontainers`; container ids alone unless full records are
// asked for.
void ListVolumeContainers(const Model &model, const GrixModel &grix,
                          const fs::grix::VolumeContainersMapRequest &in,
                          fs::grix::VolumeContainersMapResponse *out) {
  out->set_status(0);
  const int limit = in.maxcontainers();
  // The model has no index by volume, so the ids are tried one by one. Containers above
  // kMaxAssignedCid are not found this way.
  for (uint32_t cid = static_cast<uint32_t>(in.startcontainerid()); cid <= kMaxAssignedCid;
       ++cid) {
    SimContainer container;
    if (!grix.FindContainer(cid, &container) || container.volid != in.volumeid()) continue;
    // Checked only once another matching container has turned up, so the flag means that more
    // really follow. With a limit of 2 and containers 5, 9 and 12, the reply holds 5 and 9, and 12
    // sets the flag; with only 5 and 9 the loop runs out and the flag stays unset.
    if (out->containers_size() >= limit) {
      out->set_hasmorecontainers(true);
      return;
    }
    fs::grix::ContainerInfo *info = out->add_containers();
    if (in.fullcontainerinfo()) {
      FillContainer(model, grix, container, info);
    } else {
      info->set_cid(static_cast<int32_t>(cid));
    }
  }
}

}  // namespace

// Lets other programs put the same container record in their replies. Gateways are left out, and
// for an unknown container `bytes` is not changed.
bool ContainerInfoBytes(const Model &model, const GrixModel &grix, uint32_t cid,
                        std::string *bytes) {
  SimContainer container;
  if (!grix.FindContainer(cid, &container)) return false;
  fs::grix::ContainerInfo info;
  FillContainer(model, grix, container, &info);
  *bytes = info.SerializeAsString();
  return true;
}

bool GrixProgram::ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                              Answer *answer) {
  // Procedure 8 needs more than a bare status here, because its client also reads the container.
  // FailServer is not called, so the replicas stay as they are; an unknown container or unreadable
  // request gets the status alone.
  if (procedure == 8 && status == kTryAgainAlive) {
    // The server is held for alive: the answer carries the container as is.
    fs::grix::ContainerOnFileServerFailRequest in;
    fs::grix::ContainerOnFileServerFailResponse out;
    SimContainer container;
    if (in.ParseFromString(request) && grix_->FindContainer(in.cid(), &container)) {
      FillContainer(*model_, *grix_, container, out.mutable_container());
    }
    out.set_status(status);
    answer->message = out.SerializeAsString();
    return true;
  }
  answer->message = StatusOnly(status);
  return true;
}

bool GrixProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                        Answer *answer) {
  // The class can also stand for other program numbers; these answer every procedure with plain
  // success and never reach the model.
  if (program_ != kGrixProgramId) {
    answer->message = StatusOnly(0);
    return true;
  }
  // Checked before anything changes, so a server that is not master leaves registrations,
  // snapshots and replicas alone.
  if (!IsMaster() && OnlyMasterServes(procedure, request)) {
    answer->message = StatusOnly(kNotMaster);
    return true;
  }
  // Comes before the procedure is looked at, so each case works on server states as this call
  // leaves them.
  grix_->ReadmitAnswering();
  switch (procedure) {
    case 2: {  // container assignment: the containers of volume num1
      fs::grix::ContainerAssignRequest in;
      fs::grix::ContainerAssignResponse out;
      in.ParseFromString(request);
      // The model keeps no list by volume; the simulated ids are small.
      for (uint32_t cid = 1; cid <= kMaxAssignedCid; ++cid) {
        SimContainer container;
        if (grix_->FindContainer(cid, &container) && container.volid == in.num1()) {
          FillContainer(*model_, *grix_, container, out.add_containers());
        }
      }
      // A volume without containers and an unknown volume id look the same to the caller.
      out.set_status(out.containers_size() > 0 ? 0 : kNoSuchEntry);
      out.set_sizemb(1024);
      out.set_expireseconds(20);
      answer->message = out.SerializeAsString();
      return true;
    }
    case 4: {  // container lookup
      fs::grix::ContainerLookupRequest in;
      fs::grix::ContainerLookupResponse out;
      in.ParseFromString(request);
      for (int32_t cid : in.cids()) {
        SimContainer container;
        if (!grix_->FindContainer(static_cast<uint32_t>(cid), &container)) {
          // One unknown id voids the whole lookup: if 1 is known and 7 is not, asking for both
          // returns no container, only the error.
          out.clear_containers();
          out.set_status(kNoSuchEntry);
          break;
        }
        FillContainer(*model_, *grix_, container, out.add_containers(), in.needbraskgw());
      }
      // The loop sets a status only on failure, so an unset one means that every id was found. An
      // empty list of ids succeeds too.
      if (!out.has_status()) out.set_status(0);
      answer->message = out.SerializeAsString();
      return true;
    }
    case 5: {  // container root lookup
      fs::grix::ContainerRootLookupRequest in;
      fs::grix::ContainerRootLookupResponse out;
      in.ParseFromString(request);
      SimVolume volume;
      SimContainer root;
      // The order matters: the root's id is known only after FindVolume has filled the volume. A
      // volume whose root container is missing is treated like an unknown name.
      if (!grix_->FindVolume(in.volname(), &volume) ||
          !grix_->FindContainer(volume.rootcid, &root)) {
        out.set_status(kNoSuchEntry);
      } else {
        out.set_status(0);
        FillContainer(*model_, *grix_, root, out.mutable_container());
        out.set_ismirror(volume.mirror);
        if (in.needtopology() && !grix_->ClientTopology().empty()) {
          out.set_topology(grix_->ClientTopology());
        }
        if (!grix_->ZkConnectString().empty()) out.set_zkconnectstring(grix_->ZkConnectString());
        if (in.needgrixinfo()) FillGrixList(*grix_, &out);
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 8: {  // a file server of a container failed
      fs::grix::ContainerOnFileServerFailRequest in;
      fs::grix::ContainerOnFileServerFailResponse out;
      in.ParseFromString(request);
      SimContainer container;
      // FailServer takes the address as text, while the request carries it as a signed integer.
      const std::string address = DottedOf(static_cast<uint32_t>(in.fileserver().host()));
      bool alive = false;
      if (!grix_->FailServer(in.cid(), address, static_cast<uint16_t>(in.fileserver().port()),
                             &container, &alive)) {
        out.set_status(kNoSuchEntry);
      } else {
        // A server that still answers is held for alive, as its heartbeats
        // keep it with a real location server.
        out.set_status(alive ? kTryAgainAlive : 0);
        // Sent in both outcomes with the container as FailServer filled it in, so the client can
        // carry on without another lookup.
        FillContainer(*model_, *grix_, container, out.mutable_container());
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 16: {  // volume lookup
      fs::grix::VolumeLookupRequest in;
      fs::grix::VolumeLookupResponse out;
      in.ParseFromString(request);
      SimContainer container;
      SimVolume volume;
      // Volumes are looked up here through one of their containers; a request without a container
      // id finds nothing.
      if (in.has_containerid() && grix_->FindContainer(in.containerid(), &container) &&
          grix_->FindVolumeById(container.volid, &volume)) {
        out.set_status(0);
        auto *props = out.mutable_volinfo()->mutable_volproperties();
        props->set_volumename(volume.name);
        props->set_mirror(volume.mirror);
        if (in.flag7()) {  // sizes asked for
          // -1 marks a figure the model may leave unset, which keeps an unknown capacity apart
          // from one of 0. Cluster information below does the same.
          int64_t capacity = -1, used = -1;
          grix_->ClusterSpace(&capacity, &used);
          if (capacity >= 0) out.set_capacitymb(static_cast<uint64_t>(capacity));
          out.set_usedmb(volume.usedMb);
          // A quota of 0 means none, and then both quota fields stay out of the reply; a real one
          // is written to the properties and to the quota record.
          if (volume.quotaMb != 0) {
            props->set_quota(volume.quotaMb);
            out.mutable_volinfo()->mutable_volquota()->set_quotamb(volume.quotaMb);
            out.mutable_volinfo()->mutable_volquota()->set_usedmb(volume.usedMb);
          }
        }
      } else {
        out.set_status(kNoSuchEntry);
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 17: {  // volume properties
      fs::grix::VolumePropertiesLookupRequest in;
      fs::grix::VolumePropertiesLookupResponse out;
      in.ParseFromString(request);
      SimVolume volume;
      if (grix_->FindVolumeById(in.volumeid(), &volume)) {
        out.set_status(0);
        auto *props = out.mutable_volproperties();
        props->set_volumename(volume.name);
        props->set_volumeid(volume.volid);
        props->set_mounted(volume.mounted);
        props->set_mirror(volume.mirror);
        // The mount directory is sent only for a mounted volume whose directory is known, as a
        // container id of 0 names none.
        if (volume.mounted && volume.mountCid != 0) {
          fs::FidMsg *at = props->mutable_mountdirfid();
          at->set_cid(volume.mountCid);
          at->set_cinum(volume.mountCinum);
          at->set_uniq(volume.mountUniq);
        }
        AddVolumeTierProperties(*grix_, volume.volid, props);
      } else {
        out.set_status(kNoSuchEntry);
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 19: {  // containers of a volume, from a start container on
      fs::grix::VolumeContainersMapRequest in;
      fs::grix::VolumeContainersMapResponse out;
      in.ParseFromString(request);
      // The request comes in two forms. With a volume id it is a paged listing with a limit chosen
      // by the caller; otherwise the volume is that of the given container, and the reply always
      // has full records.
      if (in.has_volumeid()) {
        ListVolumeContainers(*model_, *grix_, in, &out);
        answer->message = out.SerializeAsString();
        return true;
      }
      SimContainer first;
      if (!grix_->FindContainer(in.containerid(), &first)) {
        out.set_status(kNoSuchEntry);
      } else {
        out.set_status(0);
        // Looks at a window of 1000 ids, not 1000 containers: a start of 2000 covers 2000 to 2999.
        // Nothing in the reply says whether the volume has containers beyond it.
        for (uint32_t cid = static_cast<uint32_t>(in.startcontainerid());
             cid < static_cast<uint32_t>(in.startcontainerid()) + 1000; ++cid) {
          SimContainer container;
          if (grix_->FindContainer(cid, &container) && container.volid == first.volid) {
            FillContainer(*model_, *grix_, container, out.add_containers());
          }
        }
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 190: {  // the cluster's server key
      fs::grix::GetServerKeyResponse out;
      out.set_status(0);
      *out.mutable_serverkey() = model_->ServerKey(fs::ServerKey);
      *out.mutable_clusterkey() = model_->ServerKey(fs::ClusterKey);
      for (const auto &entry : model_->Blacklisted()) {
        fs::grix::BlacklistedAeMsg *listed = out.add_blacklist();
        listed->set_uid(entry.first);
        listed->set_blacklisttime(entry.second);
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 192: {  // a server ticket of a key type
      fs::grix::GetServerTicketRequest in;
      fs::grix::GetServerTicketResponse out;
      in.ParseFromString(request);
      const std::vector<User> users = model_->Users();
      fs::TicketAndKey ticket;
      // The ticket is made out to the first user of the model, so a cluster without users has none
      // to give. The ticket is attached only when minting succeeds.
      const int error = users.empty() ? kNoSuchEntry
                                      : model_->MintTicket(users.front().name, in.keytype(),
                                                           kTicketExpiry, &ticket);
      out.set_status(error);
      if (error == 0) *out.mutable_serverticket() = ticket;
      answer->message = out.SerializeAsString();
      return true;
    }
    case 194: {  // a user's record by name or uid
      fs::grix::ResolveUserRequest in;
      fs::grix::ResolveUserResponse out;
      in.ParseFromString(request);
      // Not found until a user matches; the first match ends the search. If the request has a
      // name, the uid is ignored.
      out.set_status(kNoSuchEntry);
      for (const User &user : model_->Users()) {
        if (in.has_username() ? user.name == in.username()
                              : user.uid == static_cast<uint32_t>(in.uid())) {
          out.set_status(0);
          auto *creds = out.mutable_creds();
          creds->set_uid(user.uid);
          for (uint32_t gid : user.gids) creds->add_gids(gid);
          creds->set_username(user.name);
          break;
        }
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 195: {  // user and group names to ids
      fs::grix::ResolveCredsRequest in;
      fs::grix::ResolveCredsResponse out;
      in.ParseFromString(request);
      // The two names are resolved independently. With a known user and an unknown group the reply
      // has the uid and the not-found status, so an error does not mean that both are missing.
      out.set_status(0);
      if (in.has_username()) {
        User user;
        if (model_->FindUser(in.username(), &user)) out.set_uid(user.uid);
        else out.set_status(kNoSuchEntry);
      }
      if (in.has_groupname()) {
        uint32_t gid = 0;
        if (grix_->FindGroup(in.groupname(), &gid)) out.set_gid(gid);
        else out.set_status(kNoSuchEntry);
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 234: {  // ZooKeeper connect string
      fs::grix::GetZkConnectStringResponse out;
      out.set_status(0);
      if (!grix_->ZkConnectString().empty()) out.set_zkconnectstring(grix_->ZkConnectString());
      answer->message = out.SerializeAsString();
      return true;
    }
    case 31: {  // registration of a POSIX client or NFS server
      fs::grix::FileServerRegisterRequest in;
      fs::grix::FileServerRegisterResponse out;
      in.ParseFromString(request);
      SimRegistrant registrant;
      registrant.fsid = in.fsid();
      registrant.hostname = in.hostname();
      registrant.mountpath = in.posixclientinfo().mountpath();
      // A registrant that lists features is taken for an NFS server, and only such a one gets the
      // external NFS servers below.
      registrant.nfs = in.features_size() > 0;
      grix_->Register(registrant);
      out.set_status(0);
      // The admission flag is sent only to a client that asks for it through flag 23.
      if (in.flag23()) out.set_flag22(grix_->PosixAdmission());
      for (int32_t work : grix_->TakeServerCommands()) {
        out.add_commands()->set_work(
            static_cast<fs::grix::FileServerCommand::FileServerWork>(work));
      }
      for (const SimClusterGroupEntry &entry : grix_->ClusterGroup()) {
        FillClusterGroupEntry(entry, out.add_clustergroups());
      }
      if (registrant.nfs) {
        for (const auto &server : grix_->ExternalNfsServers()) {
          fs::grix::ExternalNfsServer *nfs = out.add_extnfsservers();
          nfs->set_servername(server.first);
          nfs->set_ips(server.second);
        }
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 327: {  // cluster group
      fs::grix::ClusterGroupListResponse out;
      out.set_status(0);
      for (const SimClusterGroupEntry &entry : grix_->ClusterGroup()) {
        FillClusterGroupEntry(entry, out.add_clusters());
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 33: {  // heartbeat; an unknown registrant is asked to register
      fs::grix::FileServerHeartbeatRequest in;
      fs::grix::FileServerHeartbeatResponse out;
      in.ParseFromString(request);
      uint32_t count = 0;
      out.set_status(0);
      // The status is 0 either way. A registrant the model does not know gets a single command, to
      // register, and none of the queued work or cluster entries.
      if (grix_->Heartbeat(in.fsid(), &count)) {
        out.set_num2(count);
        // A negative value means the setting was not made, and the field is then left out; 0 is
        // sent as false and anything above as true.
        if (grix_->RdmaAllowed() >= 0) out.set_rdmaallowed(grix_->RdmaAllowed() != 0);
        for (const SimClusterGroupEntry &entry : grix_->ClusterGroup()) {
          FillClusterGroupEntry(entry, out.add_clustergroups());
        }
        for (int32_t work : grix_->TakeServerCommands()) {
          out.add_commands()->set_work(
              static_cast<fs::grix::FileServerCommand::FileServerWork>(work));
        }
      } else {
        out.add_commands()->set_work(fs::grix::FileServerCommand::SERVER_REGISTRATION);
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case 61: {  // cluster information
      fs::grix::ClusterInfoResponse out;
      out.set_status(0);
      int64_t capacity = -1, used = -1;
      grix_->ClusterSpace(&capacity, &used);
      if (capacity >= 0) out.set_capacitymb(static_cast<uint64_t>(capacity));
      // Unlike the volume lookup, which reports the volume's own usage, this is the usage of the
      // whole cluster, sent only if it is known.
      if (used >= 0) out.set_usedmb(static_cast<uint64_t>(used));
      if (!grix_->ZkConnectString().empty()) out.set_zkconnectstring(grix_->ZkConnectString());
      answer->message = out.SerializeAsString();
      return true;
    }
    case 22: {  // snapshot removal
      fs::grix::SnapshotRemoveRequest in;
      in.ParseFromString(request);
      answer->message = StatusOnly(grix_->RemoveSnapshot(in.snapshotid()) ? 0 : kNoSuchEntry);
      return true;
    }
    case 244:  // a storage tier by id (an unknown one is refused)
      answer->message = TierLookupReply(*grix_, request);
      return true;
    case 260:  // the tiering gateway of a volume
      answer->message = VolumeTierGatewayReply(*model_, *grix_, request);
      return true;
    case 371:  // a group by name or gid
    case 372:  // a user by name or uid
      // Groups and users share one reply function, which gets the procedure number to tell them
      // apart.
      answer->message = IdentityReply(*model_, *grix_, procedure, request);
      return true;
    default:
      // An unknown procedure leaves the answer untouched, whereas ServeStatus answers any
      // procedure with the scripted status.
      return false;
  }
}

}  // namespace testcluster
}  // namespace tesk
