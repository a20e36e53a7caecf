// The namespace of the root volume (container 3001) and the location
// server's view of the cluster: entries made behind the client's back,
// volumes, containers, policies, and readings of what requests left.
#include "command_line.h"
#include "common.pb.h"
#include "sim_paths.h"

namespace tesk {
namespace jnitest {

namespace {

using testcluster::SimFid;
using testcluster::SimInode;

testcluster::SimCaller Caller() {
  const testcluster::User user = testcluster::ProcessUser();
  return {user.uid, user.gids};
}

SimFid Root(Session &session) {
  const testcluster::User user = testcluster::ProcessUser();
  return session.Started().fs_namespace().AddContainer(kRootCid, user.uid, user.gids.front());
}

// An entry of `type` (1 file, 2 directory, 3 symbolic link to `target`,
// 4 volume link to the volume `target`, ...) at `path` below `root`, its
// inode in container CID when one follows (else its directory's): the
// error.
int MakeBelow(Session &session, SimFid root, const std::string &path, const Args &args) {
  SimFid parent, made;
  if (!WalkFrom(session, root, ParentOf(path), &parent)) return 2;
  const auto cid = args.size() > 3 ? static_cast<uint32_t>(args.Int(3)) : 0;
  return session.Started().fs_namespace().Make(Caller(), parent, NameOf(path),
                                               static_cast<uint32_t>(args.Int(0)),
                                               static_cast<uint32_t>(args.Int(1)), args.Text(2),
                                               cid, &made);
}

// make PATH TYPE MODE TARGET [CID]: an entry in an existing directory of
// the root volume: the error.
void Make(Session &session, const Args &args, Reply *reply) {
  const std::string path = args.Text(0);
  reply->Int(MakeBelow(session, Root(session), path, Args(args.Tokens(1))));
}

// make-in CID PATH TYPE MODE TARGET [INODE_CID]: the same below the root
// directory of container CID.
void MakeIn(Session &session, const Args &args, Reply *reply) {
  const SimFid root{static_cast<uint32_t>(args.Int(0)), 16, 2};
  reply->Int(MakeBelow(session, root, args.Text(1), Args(args.Tokens(2))));
}

// unlink PATH: the error.
void Unlink(Session &session, const Args &args, Reply *reply) {
  const std::string path = args.Text(0);
  SimFid parent;
  if (!SimFidOf(session, ParentOf(path), &parent)) {
    reply->Int(2);
    return;
  }
  reply->Int(session.Started().fs_namespace().Unlink(Caller(), parent, NameOf(path)));
}

// hard-link PATH NEW_PATH: the error.
void HardLink(Session &session, const Args &args, Reply *reply) {
  SimFid source, parent;
  const std::string to = args.Text(1);
  if (!SimFidOf(session, args.Text(0), &source) || !SimFidOf(session, ParentOf(to), &parent)) {
    reply->Int(2);
    return;
  }
  reply->Int(session.Started().fs_namespace().Link(Caller(), source, parent, NameOf(to)));
}

// set-attr PATH SIZE MTIME_MS ATIME_MS COMPRESS TYPE CHUNK WIRE FLUSH
// CARRIED: the entry's size, times and how its data is kept: 0 or 2.
void SetAttr(Session &session, const Args &args, Reply *reply) {
  testcluster::FsNamespace &names = session.Started().fs_namespace();
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) {
    reply->Int(2);
    return;
  }
  const auto size = static_cast<uint64_t>(args.Int(1));
  const auto mtime = static_cast<uint64_t>(args.Int(2)), atime = static_cast<uint64_t>(args.Int(3));
  testcluster::SimDataHandling handling;
  handling.compress = args.Flag(4);
  handling.compressionType = static_cast<uint32_t>(args.Int(5));
  handling.chunkSize = static_cast<uint64_t>(args.Int(6));
  handling.wireSecure = args.Flag(7);
  handling.diskFlush = args.Flag(8);
  handling.carriedFlag = args.Flag(9);
  SimInode after;
  const bool done = names.Update(fid, nullptr, nullptr, nullptr, &size) &&
                    names.SetTimesMs(fid, &mtime, &atime) &&
                    names.SetDataHandling(fid, handling, &after);
  reply->Int(done ? 0 : 2);
}

// set-xattr PATH NAME VALUE: the error.
void SetXattr(Session &session, const Args &args, Reply *reply) {
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) {
    reply->Int(2);
    return;
  }
  reply->Int(session.Started().fs_namespace().SetXattr(fid, args.Text(1), args.Text(2)));
}

// fid PATH: "cid.cinum.uniq", or none.
void Fid(Session &session, const Args &args, Reply *reply) {
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) {
    reply->Null();
    return;
  }
  reply->Text(std::to_string(fid.cid) + "." + std::to_string(fid.cinum) + "." +
              std::to_string(fid.uniq));
}

// inode CID PATH: type, permission bits, inode number and uniquifier of
// the entry below the root directory of container CID, or none.
void Inode(Session &session, const Args &args, Reply *reply) {
  SimFid fid;
  SimInode inode;
  if (!WalkFrom(session, SimFid{static_cast<uint32_t>(args.Int(0)), 16, 2}, args.Text(1), &fid) ||
      !session.Started().fs_namespace().Get(fid, &inode)) {
    reply->Null();
    return;
  }
  reply->Int(inode.type).Int(inode.mode & 07777).Int(fid.cinum).Int(fid.uniq);
}

// data-handling PATH: compress, compression type, chunk size, wire
// security, disk flush, carried flag, and the data store's chunk size (-1:
// no data kept); none for no such entry.
void DataHandling(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  SimFid fid;
  SimInode inode;
  if (!SimFidOf(session, args.Text(0), &fid) || !cluster.fs_namespace().Get(fid, &inode)) {
    reply->Null();
    return;
  }
  uint64_t chunkSize = 0;
  bool inPrimary = false;
  const bool kept = cluster.file_store().Layout(fid, &chunkSize, &inPrimary);
  reply->Int(inode.compress).Int(inode.compressionType).Int(static_cast<int64_t>(inode.chunkSize))
      .Int(inode.wireSecure).Int(inode.diskFlush).Int(inode.carriedFlag)
      .Int(kept ? static_cast<int64_t>(chunkSize) : -1);
}

// set-layout PATH CHUNK IN_PRIMARY: the empty file's chunking: 0 or 2.
void SetLayout(Session &session, const Args &args, Reply *reply) {
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) {
    reply->Int(2);
    return;
  }
  session.Started().file_store().AddFile(fid, static_cast<uint64_t>(args.Int(1)), args.Flag(2));
  reply->Int(0);
}

// move-chunk PATH INDEX: the chunk moves into container 3100, served by
// "fs1.sim" (the first node) alone: the error.
void MoveChunk(Session &session, const Args &args, Reply *reply) {
  constexpr uint32_t kCid = 3100;
  static uint32_t cinum = 4096;
  testcluster::Cluster &cluster = session.Started();
  testcluster::SimFileServer server;
  server.id = 2001;
  server.address = cluster.node(0).config().address;
  server.port = cluster.node(0).port();
  server.hostname = "fs1.sim";
  server.topology = "/rack1/node1";
  cluster.grix().AddFileServer(server);
  cluster.grix().AddContainer({kCid, 1, 2001, {2001}, false, 0, 0});
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) {
    reply->Int(2);
    return;
  }
  reply->Int(cluster.file_store().Import(fid, static_cast<uint64_t>(args.Int(1)),
                                         SimFid{kCid, ++cinum, 1}));
}

// has-snapshot VOLUME_ID NAME: 1 when the cluster holds the snapshot.
void HasSnapshot(Session &session, const Args &args, Reply *reply) {
  testcluster::SimSnapshot found;
  reply->Int(session.Started().snapshots().Find(static_cast<int32_t>(args.Int(0)), args.Text(1),
                                                &found));
}

// add-volume ID NAME MOUNTED [CID]: a volume whose root is container CID
// (default 3001).
void AddVolume(Session &session, const Args &args, Reply *) {
  const auto cid = args.size() > 3 ? static_cast<uint32_t>(args.Int(3)) : kRootCid;
  session.Started().grix().AddVolume(
      {args.Text(1), static_cast<int32_t>(args.Int(0)), cid, false, args.Flag(2)});
  session.Started().fs_namespace().AddVolume(args.Text(1), cid);
}

// add-container CID: a container with a root directory, held by the
// second node.
void AddContainer(Session &session, const Args &args, Reply *) {
  testcluster::Cluster &cluster = session.Started();
  const auto cid = static_cast<uint32_t>(args.Int(0));
  cluster.grix().AddContainer({cid, 1, kSecondServer, {kSecondServer}, false, 0, 0});
  const testcluster::User user = testcluster::ProcessUser();
  cluster.fs_namespace().AddContainer(cid, user.uid, user.gids.front());
}

// lose-container CID: the location server knows the container but no server
// of it, as after every server holding it went away.
void LoseContainer(Session &session, const Args &args, Reply *) {
  const auto cid = static_cast<uint32_t>(args.Int(0));
  session.Started().grix().AddContainer({cid, 1, 0, {}, false, 0, 0});
}

// server-info: the second node as a serialized Server message.
void ServerInfo(Session &session, const Args &, Reply *reply) {
  fs::Server server;
  server.set_serverid(kSecondServer);
  fs::IPAddress *address = server.add_ips();
  address->set_host(static_cast<int32_t>(0x7f000002));
  address->set_port(session.Started().node(1).port());
  address->set_hostname("fs2.sim");
  reply->Text(server.SerializeAsString());
}

// port NODE: the port of the node (0 first).
void Port(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  const auto index = static_cast<size_t>(args.Int(0));
  if (index >= cluster.size()) throw CommandError("no such node");
  reply->Int(cluster.node(index).port());
}

// zk TEXT, space CAPACITY_MB USED_MB, cluster-group NAME...: what the
// location server answers.
void Zk(Session &session, const Args &args, Reply *) {
  session.Started().grix().SetZkConnectString(args.Text(0));
}

void Space(Session &session, const Args &args, Reply *) {
  session.Started().grix().SetClusterSpace(args.Int(0), args.Int(1));
}

void ClusterGroup(Session &session, const Args &args, Reply *) {
  std::vector<testcluster::SimClusterGroupEntry> group;
  for (const std::string &name : args.Texts(0)) {
    testcluster::SimClusterGroupEntry entry;
    entry.name = name;
    group.push_back(entry);
  }
  session.Started().grix().SetClusterGroup(group);
}

// add-policy ID NAME, restrict-policy ID UID: the policy server's policies.
void AddPolicy(Session &session, const Args &args, Reply *) {
  session.Started().policies().AddPolicy(static_cast<uint32_t>(args.Int(0)), args.Text(1));
}

void RestrictPolicy(Session &session, const Args &args, Reply *) {
  session.Started().policies().RestrictTo(static_cast<uint32_t>(args.Int(0)),
                                          static_cast<uint32_t>(args.Int(1)));
}

// policies PATH: the entry's policy ids in their stored order, or none.
void Policies(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  SimFid fid;
  SimInode inode;
  std::vector<uint32_t> ids;
  if (!SimFidOf(session, args.Text(0), &fid) || !cluster.fs_namespace().Get(fid, &inode) ||
      (inode.compositePolicyId != 0 &&
       !cluster.policies().ListOf(inode.compositePolicyId, &ids))) {
    reply->Null();
    return;
  }
  reply->Int(static_cast<int64_t>(ids.size()));
  for (uint32_t id : ids) reply->Int(id);
}

// set-policies PATH ID...: stores the list directly: 0 or 2.
void SetPolicies(Session &session, const Args &args, Reply *reply) {
  testcluster::Cluster &cluster = session.Started();
  SimFid fid;
  if (!SimFidOf(session, args.Text(0), &fid)) {
    reply->Int(2);
    return;
  }
  std::vector<uint32_t> ids;
  for (size_t i = 1; i < args.size(); ++i) ids.push_back(static_cast<uint32_t>(args.Int(i)));
  const uint32_t composite = ids.empty() ? 0 : cluster.policies().CompositeOf(ids);
  reply->Int(cluster.fs_namespace().SetCompositePolicy(fid, composite) ? 0 : 2);
}

}  // namespace

void AddNamespaceCommands(CommandTable *table) {
  (*table)["make"] = Make;
  (*table)["make-in"] = MakeIn;
  (*table)["unlink"] = Unlink;
  (*table)["set-xattr"] = SetXattr;
  (*table)["hard-link"] = HardLink;
  (*table)["set-attr"] = SetAttr;
  (*table)["fid"] = Fid;
  (*table)["inode"] = Inode;
  (*table)["data-handling"] = DataHandling;
  (*table)["set-layout"] = SetLayout;
  (*table)["move-chunk"] = MoveChunk;
  (*table)["has-snapshot"] = HasSnapshot;
  (*table)["add-volume"] = AddVolume;
  (*table)["add-container"] = AddContainer;
  (*table)["lose-container"] = LoseContainer;
  (*table)["server-info"] = ServerInfo;
  (*table)["port"] = Port;
  (*table)["zk"] = Zk;
  (*table)["space"] = Space;
  (*table)["cluster-group"] = ClusterGroup;
  (*table)["add-policy"] = AddPolicy;
  (*table)["restrict-policy"] = RestrictPolicy;
  (*table)["policies"] = Policies;
  (*table)["set-policies"] = SetPolicies;
}

}  // namespace jnitest
}  // namespace tesk
