// The client-debug program served by an RPC server of its own on
// 127.0.0.1 and called over a real loopback connection by a client of
// another RPC instance; the peer check judged on real sockets, one of
// them owned by another user.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "clientdebug.pb.h"
#include "fileserver.pb.h"
#include "fs/client/client_debug.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/connection/local_user_peer.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/rpc_log_test.h"
#include "rpc/server/rpc_server.h"
#include "security/cluster_conf_parser.h"
#include "testcluster/node.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace testing_fs {
namespace {

void WakeServer(void *server) { static_cast<RpcServer *>(server)->Wakeup(); }

// An RPC server slot of an instance of its own, on 127.0.0.1, running its
// loop on a thread.
class Loop {
 public:
  explicit Loop(RpcProgram *program = nullptr)
      : instance_(testcluster::AcquireNodeInstance()), server_(new RpcServer) {
    RpcServerInitParams params;
    params.instance = instance_;
    params.thread_index = 1;
    server_->Init(params);
    server_->SetListenAddress(IpAddr(0x7f000001));
    port_ = static_cast<uint16_t>(server_->Listen(0, true, 0));
    if (program) server_->RegisterProgram(program, RpcCpuOfThreadIndex(1));
    DispatchSetWakeHook(instance_, RpcCpuOfThreadIndex(1), WakeServer, server_.get());
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~Loop() {
    server_->RequestStop();
    thread_.join();
    DispatchSetWakeHook(instance_, RpcCpuOfThreadIndex(1), nullptr, nullptr);
    server_.reset();
    testcluster::ReleaseNodeInstance(instance_);
  }
  int instance() const { return instance_; }
  uint16_t port() const { return port_; }
  // A binding of this loop's instance to 127.0.0.1:port.
  RpcBinding *BindingTo(uint16_t port) {
    fs::RpcBindingRequest request;
    IpAddr(0x7f000001).ToIPAddress(request.add_ips());
    request.set_port(port);
    request.set_moduleidx(1);
    return GetBindingToOn(instance_, request);
  }

 private:
  int instance_;
  std::unique_ptr<RpcServer> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(ClientDebugPeerTest, ALoopbackCallerOfTheSameUserIsServed) {
  InstallBindingLayer();
  ClientDebugProgram program;
  Loop server(&program);
  Loop client;
  RpcBinding *binding = client.BindingTo(server.port());
  ASSERT_NE(binding, nullptr);
  // Served: with no client object in this process the answer is 22, not
  // the 13 of a refused peer.
  fs::GetCidInfoRequest info;
  info.set_cid(100);
  fs::ClientDebugResponse reply;
  ASSERT_EQ(binding->SendRequest(kClientDebugProgramId, fs::CidInfoProc, &info, &reply), 0);
  EXPECT_EQ(reply.status(), 22);
  fs::ServerInvalidRequest invalid;
  invalid.set_serverindex(2);
  ASSERT_EQ(binding->SendRequest(kClientDebugProgramId, fs::ServerInvalidProc, &invalid, &reply),
            0);
  EXPECT_EQ(reply.status(), 22);
  // The work areas in flight of a process that never used them: none.
  fs::PrintServerRequest print;
  fs::PrintServerResponse printed;
  ASSERT_EQ(binding->SendRequest(kClientDebugProgramId, fs::GetClientAsyncWAsProc, &print,
                                 &printed),
            0);
  EXPECT_EQ(printed.status(), 0);
  EXPECT_EQ(printed.threads_size(), 0);
  // Procedure 6 is unknown: a control reply, after an RPC log line.
  CapturedRpcLog log(RpcLogTarget{server.instance(), 1});
  EXPECT_EQ(binding->SendRequest(kClientDebugProgramId, 6, &info, &reply), kRpcErrorReply);
  const std::string text = log.Text(false);
  EXPECT_TRUE(std::regex_search(text, std::regex("\\d{4}-\\d\\d-\\d\\d [0-9:,]+ :[ 0-9]{4} "
                                                 "ClientDebug: Got a request for proc 6\n")))
      << text;
}

// The peer check on real loopback connections: one from this process's
// user, one from a child that became another user before connecting.
TEST(ClientDebugPeerTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  // The binding a call of this peer would arrive on (never connected).
  InstallBindingLayer();
  Loop loop;
  RpcBinding *binding = loop.BindingTo(ntohs(address.sin_port));
  ASSERT_NE(binding, nullptr);

  struct Case {
    uid_t uid;
    bool refused;
  } const cases[] = {{geteuid(), false}, {65534, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uid);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      if (c.uid != geteuid() && setuid(c.uid) != 0) _exit(2);
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) _exit(3);
      char byte;
      while (read(release[0], &byte, 1) < 0) {
      }
      _exit(0);
    }
    close(release[0]);
    ASSERT_GT(child, 0);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    RpcCallContext context;
    context.socket = accepted;
    const char *why = LocalUserPeerRefusal(binding, &context);
    EXPECT_EQ(why != nullptr, c.refused) << (why ? why : "");
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(accepted);
  }
  close(listener);
}

// The status of each procedure is what the client's location cache found:
// 0 when the entry, server or row was there (and was changed), 2 when not.
TEST(ClientDebugPeerTest, EachAnswerSaysWhetherTheCacheHeldWhatWasNamed) {
  StartLibrary();
  testcluster::ClusterOptions options;
  options.name = "debug.answers";
  options.grix_count = 1;
  testcluster::Cluster cluster(options);
  ASSERT_EQ(cluster.Start(), 0);
  testcluster::ServeRootVolume(&cluster, 3001, testcluster::ProcessUser());
  fs::ClusterConfParser parser(cluster.folder().ClustersFilePath().c_str());
  int error = -1;
  FennClient *client = NewFennClient("debug.answers", parser.FindEntry("debug.answers"), 0,
                                     nullptr, false, nullptr, &error, 1, false);
  ASSERT_NE(client, nullptr) << error;
  fs::GetattrResponse attr;
  ASSERT_EQ(Getattr(client, RootFid(3001), &attr), 0);  // the cache now holds 3001

  InstallBindingLayer();
  ClientDebugProgram program;
  Loop server(&program);
  Loop caller;
  RpcBinding *binding = caller.BindingTo(server.port());
  ASSERT_NE(binding, nullptr);
  fs::GetCidInfoRequest info;
  info.set_cid(3001);
  fs::GetCidInfoResponse found;
  ASSERT_EQ(binding->SendRequest(kClientDebugProgramId, fs::CidInfoProc, &info, &found), 0);
  ASSERT_EQ(found.status(), 0);
  ASSERT_GT(found.servers_size(), 0);
  const uint32_t row = static_cast<uint32_t>(found.servers(0).index());
  fs::GetGrixInfoRequest all;
  fs::GetGrixInfoResponse rows;
  ASSERT_EQ(binding->SendRequest(kClientDebugProgramId, fs::GrixInfoProc, &all, &rows), 0);
  ASSERT_EQ(rows.status(), 0);
  ASSERT_GT(rows.grixinfos_size(), 0);

  fs::CidCacheRefreshRequest cached, notCached;
  cached.set_cid(3001);
  notCached.set_cid(4004);
  fs::ServerInvalidRequest none, past, valid;
  none.set_serverindex(0);
  past.set_serverindex(4000);
  valid.set_serverindex(row);
  fs::GetGrixInfoRequest pastLastRow;
  pastLastRow.set_row(rows.grixinfos_size());
  struct Case {
    const char *what;
    uint16_t procedure;
    const google::protobuf::MessageLite *request;
    int32_t status;
  } const cases[] = {
      {"refresh of a cached container", fs::CidCacheRefreshProc, &cached, 0},
      {"refresh of a container not cached", fs::CidCacheRefreshProc, &notCached, 2},
      {"server index 0", fs::ServerInvalidProc, &none, 2},
      {"server past the table", fs::ServerInvalidProc, &past, 2},
      {"a valid server", fs::ServerInvalidProc, &valid, 0},
      {"the same server again", fs::ServerInvalidProc, &valid, 2},
      {"a location-server row past the last", fs::GrixInfoProc, &pastLastRow, 2},
  };
  for (const Case &c : cases) {
    fs::GetGrixInfoResponse reply;  // field 1 is the status of every reply
    ASSERT_EQ(binding->SendRequest(kClientDebugProgramId, c.procedure, c.request, &reply), 0)
        << c.what;
    EXPECT_EQ(reply.status(), c.status) << c.what;
    EXPECT_EQ(reply.grixinfos_size(), 0) << c.what;
  }
  DeleteFennClient(client);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
