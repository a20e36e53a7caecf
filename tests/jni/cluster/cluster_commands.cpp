// Starting and stopping the cluster, and its switchboard: scripted answers
// and the requests the nodes received.

#include "command_line.h"
#include "testcluster/applied_status.h"
#include "testcluster/programs/echo.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace jnitest {

namespace {

using testcluster::Cluster;
using testcluster::ClusterOptions;

// Cluster "jni.open": two nodes, the location server on the first, the
// root volume (container 3001) on the second; a user only the location
// server knows ("jni.lsonly", uid 52525, groups 52526 and 52527) and a
// group ("jni.lsgroup", gid 52528), and a user it knows only by its groups
// ("jni.lsgroupsonly", groups 52529 and 52526). With `files`, created files keep data;
// with `impersonate`, the process user's tickets allow acting as others.
int StartLocated(Session &session, bool secure, bool files, bool impersonate) {
  ClusterOptions options;
  options.files_from_creates = files;
  options.name = "jni.open";
  options.node_count = 2;
  options.grix_count = 1;
  options.secure = secure;
  testcluster::User user = testcluster::ProcessUser();
  user.canImpersonate = impersonate;
  options.users = {user,
                   {"jni.lsonly", 52525, {52526, 52527}, false},
                   {"jni.lsgroupsonly", 0, {52529, 52526}, false, true}};
  session.cluster.reset(new Cluster(options));
  Cluster &cluster = *session.cluster;
  if (cluster.folder().Create() != 0 || cluster.folder().WriteCoreSite() != 0) return -1;
  if (cluster.Start() != 0) return -1;
  testcluster::SimFileServer server;
  server.id = 2002;
  server.address = "127.0.0.2";
  server.port = cluster.node(1).port();
  server.hostname = "fs2.sim";
  server.topology = "/rack1/node2";
  cluster.grix().AddFileServer(server);
  cluster.grix().AddContainer({3001, 1, 2002, {2002}, false, 0, 0});
  cluster.grix().AddVolume({"tesk.cluster.root", 1, 3001, false, true});
  cluster.grix().SetMasterGrix(0);
  cluster.grix().AddGroup("jni.lsgroup", 52528);
  cluster.fs_namespace().AddContainer(3001, user.uid, user.gids.front());
  return cluster.node(0).port();
}

// start plain | start located SECURE FILES IMPERSONATE: the first node's
// port, the client folder and the process user's ticket file (none unless
// secure).
void Start(Session &session, const Args &args, Reply *reply) {
  if (session.cluster) throw CommandError("a cluster is running");
  const std::string kind = args.Word(0);
  int port = -1;
  if (kind == "plain") {
    ClusterOptions options;
    options.name = "jni.cluster";
    session.cluster.reset(new Cluster(options));
    if (session.cluster->Start() == 0) port = session.cluster->node(0).port();
  } else if (kind == "located") {
    port = StartLocated(session, args.Flag(1), args.Flag(2), args.Flag(3));
  } else {
    throw CommandError("no cluster kind " + kind);
  }
  if (port <= 0) throw CommandError("the cluster did not start");
  Cluster &cluster = *session.cluster;
  reply->Int(port).Text(cluster.folder().home());
  if (cluster.options().secure) {
    reply->Text(cluster.folder().TicketFilePath(testcluster::ProcessUser().name));
  } else {
    reply->Null();
  }
}

void Stop(Session &session, const Args &, Reply *) {
  if (session.cluster) session.cluster->Stop();
  session.cluster.reset();
}

int32_t Program(const Args &args) { return static_cast<int32_t>(args.Int(0)); }
uint16_t Procedure(const Args &args) { return static_cast<uint16_t>(args.Int(1)); }

// count PROGRAM PROCEDURE: requests received.
void Count(Session &session, const Args &args, Reply *reply) {
  reply->Int(static_cast<int64_t>(
      session.Started().switchboard().Count(Program(args), Procedure(args))));
}

// calls PROGRAM PROCEDURE: requests received (of every procedure for
// procedure -1), and those that came encrypted.
void Calls(Session &session, const Args &args, Reply *reply) {
  int64_t all = 0, secure = 0;
  for (const auto &call : session.Started().switchboard().Requests()) {
    if (call.program != Program(args) || (args.Int(1) != -1 && call.procedure != Procedure(args))) {
      continue;
    }
    ++all;
    if (call.secure) ++secure;
  }
  reply->Int(all).Int(secure);
}

// requests PROGRAM PROCEDURE: the message of each request (of every
// procedure for procedure -1), oldest first.
void Requests(Session &session, const Args &args, Reply *reply) {
  for (const auto &call : session.Started().switchboard().Requests()) {
    if (call.program == Program(args) && (args.Int(1) == -1 || call.procedure == Procedure(args))) {
      reply->Text(call.message);
    }
  }
}

// await PROGRAM PROCEDURE COUNT: 1 once that many requests arrived, 0 when
// they did not within a minute.
void Await(Session &session, const Args &args, Reply *reply) {
  const bool arrived = session.Started().switchboard().WaitForRequests(
      Program(args), Procedure(args), static_cast<size_t>(args.Int(2)),
      std::chrono::milliseconds(60000));
  reply->Int(arrived ? 1 : 0);
}

// fail PROGRAM PROCEDURE STATUS COUNT: the next answers carry the status.
void Fail(Session &session, const Args &args, Reply *) {
  std::vector<testcluster::Outcome> outcomes(static_cast<size_t>(args.Int(3)),
                                             testcluster::Outcome::Status(
                                                 static_cast<int32_t>(args.Int(2))));
  session.Started().switchboard().Script(Program(args), Procedure(args), outcomes);
}

// applied PROGRAM PROCEDURE STATUS COUNT: the next requests are carried
// out, then answered with the status.
void Applied(Session &session, const Args &args, Reply *) {
  testcluster::ScriptAppliedStatus(&session.Started().switchboard(), Program(args),
                                   Procedure(args), static_cast<int32_t>(args.Int(2)),
                                   static_cast<size_t>(args.Int(3)));
}

void EchoProgram(Session &, const Args &, Reply *reply) {
  reply->Int(testcluster::kEchoProgramId);
}

}  // namespace

void AddClusterCommands(CommandTable *table) {
  (*table)["start"] = Start;
  (*table)["stop"] = Stop;
  (*table)["count"] = Count;
  (*table)["calls"] = Calls;
  (*table)["requests"] = Requests;
  (*table)["await"] = Await;
  (*table)["fail"] = Fail;
  (*table)["applied"] = Applied;
  (*table)["echo-program"] = EchoProgram;
}

}  // namespace jnitest
}  // namespace tesk
