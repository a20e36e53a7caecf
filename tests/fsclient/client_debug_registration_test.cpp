// The client-debug program is registered by the initialisation of each
// client object that finds TESK_ENABLE_CLIENT_DEBUG_TOOL reading as the
// number 1, on every started RPC thread of the library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "client_fixture.h"
#include "fs/client/client_debug.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace testing_fs {
namespace {

// The program 779 the started RPC threads serve: the same on each of them
// (null when none serves one, or when they serve different ones).
RpcProgram *ServedDebugProgram() {
  RpcProgram *served = GetRpcThreadServer(0)->FindProgram(kClientDebugProgramId);
  for (int slot = 1; slot < StartedRpcThreadCount(); ++slot) {
    if (GetRpcThreadServer(slot)->FindProgram(kClientDebugProgramId) != served) return nullptr;
  }
  return served;
}

TEST(ClientDebugRegistration, EachClientInitialisedWithTheSwitchRegistersTheProgram) {
  StartLibrary();
  ASSERT_GE(StartedRpcThreadCount(), 1);
  auto cluster = StartCluster("debug.registration", false);
  unsetenv("TESK_ENABLE_CLIENT_DEBUG_TOOL");
  int error = -1;
  FennClient *without = OpenDirect(*cluster, &error);
  ASSERT_NE(without, nullptr) << error;
  EXPECT_EQ(ServedDebugProgram(), nullptr);
  // A later client finds the switch set; its number is 1 despite the blank.
  setenv("TESK_ENABLE_CLIENT_DEBUG_TOOL", "1 ", 1);
  FennClient *first = OpenDirect(*cluster, &error);
  ASSERT_NE(first, nullptr) << error;
  RpcProgram *registered = ServedDebugProgram();
  ASSERT_NE(registered, nullptr);
  EXPECT_NE(dynamic_cast<ClientDebugProgram *>(registered), nullptr);
  // The next client registers a program of its own.
  FennClient *second = OpenDirect(*cluster, &error);
  ASSERT_NE(second, nullptr) << error;
  RpcProgram *again = ServedDebugProgram();
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, registered);
  unsetenv("TESK_ENABLE_CLIENT_DEBUG_TOOL");
  DeleteFennClient(second);
  DeleteFennClient(first);
  DeleteFennClient(without);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
