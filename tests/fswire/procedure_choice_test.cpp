// Choice among the numbered forms of reads, writes, directory creation and
// attribute changes, and the local-call mark.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fileserver.pb.h"
#include "fs/procedure_choice.h"

namespace tesk {
namespace {

// The mark adds 32768 to the procedure number, as in 22 to 32790. It applies to the two read and
// two write forms only; other procedures keep their number even when the call is local.
TEST(FsProcedureChoice, LocalCallMarkOnlyOnDataProcedures) {
  const struct {
    uint32_t procedure;
    bool local;
    uint32_t sent;
  } cases[] = {
      {fs::FileReadProc, true, 32790},    {fs::FileReadMCProc, true, 32890},
      {fs::FileWriteProc, true, 32791},   {fs::FileWriteMCProc, true, 32891},
      {fs::FileReadMCProc, false, 122},   {fs::FileWriteProc, false, 23},
      {fs::GetattrProc, true, 1},         {fs::SyncFileAndConfirmProc, true, 121},
      {fs::AdviseFileProc, true, 126},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.procedure);
    EXPECT_EQ(WithLocalCallMark(c.procedure, c.local), c.sent);
  }
}

TEST(FsProcedureChoice, NewerFormsFirst) {
  ProcedureChoice choice;
  EXPECT_EQ(choice.ReadProcedure(), uint32_t(fs::FileReadMCProc));
  for (uint32_t type : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(choice.WriteProcedure(type), uint32_t(fs::FileWriteMCProc));
  }
  EXPECT_EQ(choice.MkdirProcedure(false), uint32_t(fs::MkdirSUProc));
  EXPECT_EQ(choice.MkdirProcedure(true), uint32_t(fs::S3CreateBucketDirProc));
  EXPECT_EQ(choice.SetattrProcedure(), uint32_t(fs::SetattrSUProc));
}

TEST(FsProcedureChoice, FallbackOnlyForRpcError40OnNewerForms) {
  const struct {
    uint32_t procedure;
    int rpcError;
    uint32_t compression;
    // Zero means that there is nothing to retry with and the error stands.
    uint32_t retryWith;
  } cases[] = {
      {fs::FileReadMCProc, 40, 0, fs::FileReadProc},
      {fs::FileReadMCProc | kLocalCallBit, 40, 0, fs::FileReadProc | kLocalCallBit},
      {fs::FileWriteMCProc, 40, 1, fs::FileWriteProc},
      {fs::FileWriteMCProc, 40, 0, fs::FileWriteProc},
      {fs::FileWriteMCProc, 40, 2, 0},  // no older form for LZ4 data
      {fs::MkdirSUProc, 40, 0, fs::MkdirProc},
      {fs::SetattrSUProc, 40, 0, fs::SetattrProc},
      {fs::FileReadMCProc, 11, 0, 0},
      {fs::GetattrProc, 40, 0, 0},
      {fs::FileReadProc, 40, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.procedure);
    // A fresh object for each row, because a fallback switches the newer form off and would affect
    // the rows after it.
    ProcedureChoice choice;
    EXPECT_EQ(choice.FallbackAfterRpcError(c.procedure, c.rpcError, c.compression),
              c.retryWith);
  }
}

// The fallback opens a window of 8192 data calls on the older forms. Reads and writes share one
// switch and one count, so the loop alternates between them.
TEST(FsProcedureChoice, McFormReturnsAfter8192FurtherDataCalls) {
  ProcedureChoice choice;
  ASSERT_EQ(choice.FallbackAfterRpcError(fs::FileReadMCProc, 40), uint32_t(fs::FileReadProc));
  EXPECT_FALSE(choice.McOn());
  // Tries within a call choose a procedure without counting.
  for (uint32_t i = 0; i <= 2 * ProcedureChoice::kMcRetryWindow; ++i) choice.ReadProcedure();
  for (uint32_t i = 1; i <= ProcedureChoice::kMcRetryWindow; ++i) {
    // Counting comes before choosing: calls 1 to 8192 get an older form, and the count after them
    // brings the newer one back.
    choice.CountDataCall();
    const uint32_t sent = i % 2 ? choice.ReadProcedure() : choice.WriteProcedure(1);
    ASSERT_TRUE(sent == fs::FileReadProc || sent == fs::FileWriteProc) << "call " << i;
  }
  choice.CountDataCall();
  EXPECT_EQ(choice.ReadProcedure(), uint32_t(fs::FileReadMCProc));  // the 8193rd
  EXPECT_TRUE(choice.McOn());
  EXPECT_EQ(choice.WriteProcedure(0), uint32_t(fs::FileWriteMCProc));
}

// Four threads make 2048 calls each, together exactly the window. A count taken twice would bring
// the newer form back early and raise mcCalls; a lost one would leave the call after the join on
// the older form.
TEST(FsProcedureChoice, WindowIsCountedExactlyAcrossThreads) {
  ProcedureChoice choice;
  choice.FallbackAfterRpcError(fs::FileWriteMCProc, 40, 0);
  std::atomic<int> mcCalls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < ProcedureChoice::kMcRetryWindow / 4; ++i) {
        choice.CountDataCall();
        if (choice.ReadProcedure() == fs::FileReadMCProc) ++mcCalls;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(mcCalls.load(), 0);
  choice.CountDataCall();
  EXPECT_EQ(choice.ReadProcedure(), uint32_t(fs::FileReadMCProc));
}

// Types 2 and 3 cannot be sent in the older form, so their writes ignore the switch. Type 1 and
// reads follow it.
TEST(FsProcedureChoice, CompressedWritesStayMcWhileSwitchIsOff) {
  ProcedureChoice choice;
  choice.FallbackAfterRpcError(fs::FileWriteMCProc, 40, 1);
  EXPECT_EQ(choice.WriteProcedure(2), uint32_t(fs::FileWriteMCProc));
  EXPECT_EQ(choice.WriteProcedure(3), uint32_t(fs::FileWriteMCProc));
  EXPECT_EQ(choice.WriteProcedure(1), uint32_t(fs::FileWriteProc));
  EXPECT_EQ(choice.ReadProcedure(), uint32_t(fs::FileReadProc));
}

// Attribute changes and directory creation share a second switch, which has no window. It is
// independent of the read and write switch, which stays on here, and bucket creation does not
// depend on it.
TEST(FsProcedureChoice, SuSwitchStaysOffForGood) {
  ProcedureChoice choice;
  ASSERT_EQ(choice.FallbackAfterRpcError(fs::SetattrSUProc, 40), uint32_t(fs::SetattrProc));
  for (int i = 0; i < 20000; ++i) choice.ReadProcedure();
  EXPECT_EQ(choice.SetattrProcedure(), uint32_t(fs::SetattrProc));
  EXPECT_EQ(choice.MkdirProcedure(false), uint32_t(fs::MkdirProc));
  EXPECT_EQ(choice.MkdirProcedure(true), uint32_t(fs::S3CreateBucketDirProc));
  EXPECT_TRUE(choice.McOn());
}

}  // namespace
}  // namespace tesk
