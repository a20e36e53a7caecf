// The common start-up of the library, in a fresh process each: the hdfs*
// side's part (the RPC threads and process ids without the configuration,
// the options or the initialised flag, which its caller sets afterwards),
// and the values both start-ups give the RPC threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common.pb.h"
#include "config/fc_cluster_conf.h"
#include "fs/client/library_startup.h"
#include "rpc/address/ip_addr.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_thread_slots.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace {

TEST(LibhdfsStartupDeathTest, StartsRpcThreadsButLeavesTheRestToItsCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failed = 0;
        if (InitRpcForLibhdfs(1, false, nullptr, nullptr, 0, false) != 0) failed |= 1;
        if (GetRpcThreadServer(0) == nullptr) failed |= 2;
        const uint64_t pid = static_cast<uint64_t>(getpid());
        const uint64_t address = ProcessClientId() >> 32;
        if ((ProcessClientId() & 0xffffffffULL) != pid) failed |= 4;
        // The scanner-id seed keeps the whole pid, shifted by 16 bits.
        if (ProcessRequestSeed() != ((address << 32) | (pid << 16))) failed |= 64;
        if (LibraryInitialised() || ProcessClusterConf() != nullptr) failed |= 8;
        MarkLibraryInitialised();
        // A later open finds the library started and starts nothing again.
        if (!LibraryInitialised() || JavaInit(nullptr, nullptr, 1) != 0) failed |= 16;
        if (ProcessClusterConf() != nullptr) failed |= 32;
        _exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// What each start-up gives its RPC threads: no service name when the
// caller names none (the administration's shutdown compares it), no
// host-name lookups, a reserved source port, and worker threads only for
// the hdfs* start-up with the debug-tool switch, one per RPC thread.
TEST(LibhdfsStartupDeathTest, EachStartUpGivesItsRpcThreadsTheirValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *what;
    bool java;
    bool debug_tool;
    size_t workers;
  } const cases[] = {
      {"Java", true, false, 0},
      {"hdfs without the debug tool", false, false, 0},
      {"hdfs with the debug tool", false, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          int failed = 0;
          const int started = c.java ? JavaInit(nullptr, nullptr, 2)
                                     : InitRpcForLibhdfs(2, false, nullptr, nullptr, 0,
                                                         c.debug_tool);
          if (started != 0) _exit(1);
          char name[16];
          GetRpcServiceName(name);
          if (name[0] != '\0') failed |= 2;
          for (int slot = 0; slot < 2; ++slot) {
            RpcServer *server = GetRpcThreadServer(slot);
            if (server == nullptr) _exit(4);
            if (GetRpcThreadSlot(slot).start.populate_hostnames) failed |= 8;
            if (GetRpcThreadSlot(slot).workers.size() != c.workers) failed |= 16;
          }
          // The source port is reserved on the RPC thread once it listens.
          for (int i = 0; i < 2000 && GetRpcThreadServer(0)->reserved_source_port() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (GetRpcThreadServer(0)->reserved_source_port() == 0) failed |= 32;
          _exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A program the Java host registers on a slot the client start-up began
// is served by the host's own threads: no worker thread of the start-up
// takes its calls (nor runs a program that has no handler of its own).
TEST(LibhdfsStartupDeathTest, TheJavaHostTakesTheCallsOfItsProgramsItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int32_t kHostProgram = 5077;
        if (JavaInit(nullptr, nullptr, 2) != 0) _exit(1);
        RpcProgram program(kHostProgram);
        RegisterRpcProgram(&program, 0);
        fs::RpcBindingRequest to;
        IpAddr(0x7f000001).ToIPAddress(to.add_ips());
        to.set_port(GetRpcThreadServer(0)->listen_port(0));
        to.set_moduleidx(1);
        RpcBinding *binding = GetBindingTo(to);
        int result = 0;
        std::thread caller([&] {
          fs::RpcBindingRequest request, reply;
          request.set_text13("to the host");
          result = binding->SendRequest(kHostProgram, 1, &request, &reply);
        });
        RpcBinding *from = nullptr;
        int32_t program_id = 0;
        uint16_t procedure = 0;
        int32_t length = 0;
        const uint8_t *bytes = nullptr;
        RpcCallContext *context =
            WaitForIncomingCall(0, &from, &program_id, &procedure, &length, &bytes);
        if (context == nullptr || program_id != kHostProgram || procedure != 1) _exit(2);
        RejectIncomingCall(from, context);
        caller.join();
        _exit(result != 0 ? 0 : 3);  // rejected: the caller fails
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
