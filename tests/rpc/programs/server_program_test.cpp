/*
 * Checks how RPC programs are found by number and how calls reach them. A table maps numbers to
 * registered programs, the built-in admin and secure programs forward their calls to handlers
 * installed for the whole process, and a plain program has no usable handler of its own.
 */
#include "rpc/programs/rpc_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tesk {
namespace {

// 18, 35, 52 and 1 all leave 1 when divided by 17, so a lookup must compare the number itself and
// not stop at the first program in the bucket.
TEST(ServerProgramTest, ProgramsSharingABucketAreFoundByNumber) {
  RpcProgramTable table;
  RpcProgram fileserver(18);
  RpcProgram database(35);
  table.Add(&fileserver);
  table.Add(&database);
  EXPECT_EQ(table.Find(18), &fileserver);
  EXPECT_EQ(table.Find(35), &database);
  EXPECT_EQ(table.Find(52), nullptr);  // same bucket, not registered
  EXPECT_EQ(table.Find(1), nullptr);
}

// Adding a number twice is not an error: the later program hides the earlier one from Find.
TEST(ServerProgramTest, TheNewestRegistrationOfANumberWins) {
  RpcProgramTable table;
  RpcProgram first(3001);
  RpcProgram second(3001);
  table.Add(&first);
  EXPECT_EQ(table.Find(3001), &first);
  table.Add(&second);
  EXPECT_EQ(table.Find(3001), &second);
}

// With 17 buckets, a signed remainder of -5 would be -5, an index before the array; taken as
// unsigned, the number falls into bucket 13.
TEST(ServerProgramTest, NegativeNumbersUseTheirUnsignedBucket) {
  RpcProgramTable table;
  RpcProgram odd(-5);
  table.Add(&odd);
  EXPECT_EQ(table.Find(-5), &odd);
}

TEST(ServerProgramTest, GetCpuIsTheRegisteredSlotForEveryProcedure) {
  RpcAdminServer admin(nullptr);
  EXPECT_EQ(admin.program_id(), 3001);
  EXPECT_EQ(admin.dispatch_callback(), nullptr);
  admin.set_cpu(24);
  for (uint16_t procedure : {0, 1, 6, 65535}) EXPECT_EQ(admin.GetCpu(procedure), 24);
}

TEST(ServerProgramTest, BuiltinProgramsKeepTheirServerSlot) {
  // Without an installed handler a call is refused with a control reply
  // (checked over real sockets by the Python peer), never left unanswered.
  SecureServer secure(nullptr, 2, 3);
  EXPECT_EQ(secure.program_id(), 4001);
  EXPECT_EQ(secure.instance(), 2);
  EXPECT_EQ(secure.thread_index(), 3);
}

TEST(ServerProgramTest, InstalledHandlersReceiveTheCalls) {
  // Static, so that the handlers can write these without capturing anything.
  static int seen_procedure;
  static int seen_instance;
  RpcBuiltinHandlers handlers;
  handlers.admin = [](RpcServer *, RpcBinding *, RpcCallContext *, uint16_t procedure, int32_t,
                      const uint8_t *) {
    seen_procedure = procedure;
    return 0;
  };
  handlers.secure = [](RpcServer *, int instance, int, RpcBinding *, RpcCallContext *, uint16_t,
                       int32_t, const uint8_t *) {
    seen_instance = instance;
    return 0;
  };
  const RpcBuiltinHandlers installed = GetRpcBuiltinHandlers();  // put back at the end
  SetRpcBuiltinHandlers(handlers);
  RpcAdminServer admin(nullptr);
  SecureServer secure(nullptr, 7, 0);
  EXPECT_EQ(admin.HandleCall(nullptr, nullptr, 5, 0, nullptr), 0);
  // The instance is not an argument of HandleCall: the handler gets the 7 that the program was
  // constructed with.
  EXPECT_EQ(secure.HandleCall(nullptr, nullptr, 1, 0, nullptr), 0);
  EXPECT_EQ(seen_procedure, 5);
  EXPECT_EQ(seen_instance, 7);
  SetRpcBuiltinHandlers(installed);
}

// Each EXPECT_DEATH runs its statement in a child process, so the first abort does not keep the
// second handler from being checked.
TEST(ServerProgramDeathTest, TheBaseHandlerMustBeOverridden) {
  RpcProgram plain(28);
  EXPECT_DEATH(plain.HandleCall(nullptr, nullptr, 1, 0, nullptr), "Assertion failed: 0,");
  EXPECT_DEATH(plain.HandleCallWithContext(nullptr, nullptr, nullptr, 1, 0, nullptr),
               "Assertion failed: 0,");
}

}  // namespace
}  // namespace tesk
