// The administration program of a secure server: served over a binding
// authenticated with a ticket of the process's own user, refused to a
// ticket of any other user, and stopping the process only for such an
// authenticated peer naming this process's service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "rpc/call_test_support.h"
#include "rpc/rpc_log_test.h"
#include "rpc/frame_test_support.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"
#include "rpcadminserver.pb.h"
#include "security/cluster_options.h"
#include "security/security.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr char kCluster[] = "adminsecure";
constexpr uint16_t kAdminProgram = 3001;
constexpr int kRefused = 1;  // not permitted

void OnInstance(int instance, const std::function<void()> &fn) {
  std::thread thread([&] {
    RegisterDispatcherThread(20, instance);
    fn();
  });
  thread.join();
}

// A secure server (slot 0) and client (slot 1) whose user ticket for the
// cluster belongs to `uid`.
class AdminSecureTest : public ::testing::Test {
 protected:
  AdminSecureTest() : instance_(NextTestInstance()) {
    SetRpcServiceName("");  // the process has no service name
    InstallBindingLayer();
    char option[] = "secure=true";
    SetClusterOptionEntry(kCluster, option);
    NoteClusterOptionsParsed();
    OnInstance(instance_, [&] { testing::InstallServerKey(); });
    server_.reset(new LoopServer(instance_, 0, 0, kCluster));
    server_->server().RegisterProgram(&echo_, RpcCpuOfThreadIndex(0));
    client_.reset(new LoopServer(instance_, 1, 0, kCluster));
  }
  ~AdminSecureTest() override {
    client_.reset();
    server_.reset();
  }

  void UseTicketOf(uint32_t uid) {
    OnInstance(instance_, [&] {
      const fs::Key key = testing::MakeKey(0x31);
      fs::Ticket ticket = testing::UserTicket(key, uid);
      ticket.mutable_usercreds()->set_username("admin.user");
      fs::TicketAndKey tk;
      tk.set_encryptedticket(testing::SealTestTicket(ticket));
      *tk.mutable_userkey() = key;
      *tk.mutable_usercreds() = ticket.usercreds();
      tk.set_expirytime(4000000000ULL);
      tk.set_creationtime(ticket.creationtime());
      fs::Security::GetSecurityInstance()->SetTicketAndKey(fs::ServerKey, kCluster, &tk);
    });
  }

  RpcBinding *Binding() {
    fs::RpcBindingRequest request = LoopbackRequest(server_->port(), 1);
    request.set_secure(true);
    request.set_clustername(kCluster);
    request.set_keytype(fs::ServerKey);
    return GetBindingToOn(instance_, request);
  }

  // The status of a shutdown request naming `service` (none: no name).
  int Shutdown(RpcBinding *binding, const char *service) {
    fs::RpcShutdownRequest request;
    if (service != nullptr) request.set_servicename(service);
    fs::RpcShutdownResponse response;
    const int error = binding->SendRequest(kAdminProgram, fs::RpcShutdownProc, &request, &response);
    return error != 0 ? -error : response.status();
  }

  int TraceLevel(RpcBinding *binding) {
    fs::RpcTraceRequest request;
    request.set_level(-1);
    fs::RpcTraceResponse response;
    const int error = binding->SendRequest(kAdminProgram, fs::TraceLevelProc, &request, &response);
    return error != 0 ? -error : response.status();
  }

  bool Echoes(RpcBinding *binding) {
    fs::RpcBindingRequest request, reply;
    request.set_text13("still here");
    return binding->SendRequest(kEchoProgram, kEcho, &request, &reply) == 0 &&
           reply.text13() == "still here!";
  }

  ServiceNameKeeper service_name_;
  FrameLayoutKeeper layout_;  // put back once the servers are gone
  const int instance_;
  EchoProgram echo_;
  std::unique_ptr<LoopServer> server_;
  std::unique_ptr<LoopServer> client_;
};

TEST_F(AdminSecureTest, TheOwnUsersTicketIsServedAndAShutdownMustNameThisService) {
  UseTicketOf(static_cast<uint32_t>(geteuid()));
  RpcBinding *binding = Binding();
  EXPECT_EQ(TraceLevel(binding), 0);
  EXPECT_EQ(Shutdown(binding, nullptr), 22);          // no service named
  EXPECT_EQ(Shutdown(binding, "not.this.one"), 22);   // another service
  EXPECT_EQ(Shutdown(binding, "a.name.far.too.long.for.it"), 22);
  EXPECT_TRUE(Echoes(binding));
}

TEST_F(AdminSecureTest, AnotherUsersTicketIsRefusedEveryProcedure) {
  const uint32_t other = static_cast<uint32_t>(geteuid()) + 1;
  UseTicketOf(other);
  RpcBinding *binding = Binding();
  EXPECT_EQ(TraceLevel(binding), kRefused);
  // The shutdown judges the caller's credentials itself.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Shutdown(binding, ""), 1);  // the name this process has
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("rpcadmin failing shutdown: uid " + std::to_string(other) + " is not allowed"),
            std::string::npos)
      << log;
  EXPECT_TRUE(Echoes(binding));
}

TEST_F(AdminSecureTest, TheOwnUsersShutdownStopsTheProcessAfterItsReply) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        UseTicketOf(static_cast<uint32_t>(geteuid()));
        // The process has no service name: the empty name is its own.
        const int status = Shutdown(Binding(), "");
        fprintf(stderr, "shutdown answered %d\n", status);
        // The server stops the process once its reply is out; the answer
        // may reach this thread first.
        if (status == 0) std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(status == 0 ? 3 : 4);  // the process was not stopped
      },
      ::testing::ExitedWithCode(0),
      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:,]+ :[ 0-9]{4} STOPPING the  process on ShutdownProc");
}

// A procedure the program does not have is rejected after an RPC log line.
TEST_F(AdminSecureTest, AProcedureOfNoNumberOfTheProgramIsRejectedAfterItsLine) {
  UseTicketOf(static_cast<uint32_t>(geteuid()));
  RpcBinding *binding = Binding();
  CapturedRpcLog log(RpcLogTarget{instance_, 0});
  fs::RpcTraceRequest request;
  request.set_level(-1);
  fs::RpcTraceResponse response;
  EXPECT_EQ(binding->SendRequest(kAdminProgram, 4, &request, &response), kRpcErrorReply);
  const std::string text = log.Text(false);
  EXPECT_TRUE(std::regex_search(text, std::regex("\\d{4}-\\d\\d-\\d\\d [0-9:,]+ :[ 0-9]{4} "
                                                 "rpcadmin: Got a request for proc 4\n")))
      << text;
  EXPECT_EQ(TraceLevel(binding), 0);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
