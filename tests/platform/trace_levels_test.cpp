// Modules, levels, the trace object's control thread and the process-wide
// trace object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace.h"
#include "trace_test_support.h"

namespace tesk {
namespace {

// One expected row of kTraceModules; id is both the enum value and the index into that table.
struct ModuleCase {
  int id;
  TraceModule module;
  const char *name;
  TraceLevel level;
  TraceContextForm form;
};

TEST(TraceModules, IdsNamesDefaultLevelsAndContextForms) {
  const std::vector<ModuleCase> cases = {
      {0, TraceModule::Global, "Global", TraceLevel::Info, TraceContextForm::Address},
      {1, TraceModule::RPC, "RPC", TraceLevel::Error, TraceContextForm::Address},
      {39, TraceModule::DBRepl, "DBRepl", TraceLevel::Info, TraceContextForm::Address},
      {40, TraceModule::AceCache, "AceCache", TraceLevel::Error, TraceContextForm::Thread},
      {41, TraceModule::XAttr, "XAttr", TraceLevel::Error, TraceContextForm::Thread},
      {42, TraceModule::Tolvan, "Tolvan", TraceLevel::Info, TraceContextForm::Address},
      {52, TraceModule::S3Server, "S3Server", TraceLevel::Info, TraceContextForm::Address},
      {53, TraceModule::NFSD, "NFSD", TraceLevel::Info, TraceContextForm::Nfs},
      {54, TraceModule::NFSDProfile, "NFSDProfile", TraceLevel::Info, TraceContextForm::Nfs},
      {55, TraceModule::Cidcache, "Cidcache", TraceLevel::Error, TraceContextForm::Thread},
      {56, TraceModule::Client, "Client", TraceLevel::Error, TraceContextForm::Thread},
      {67, TraceModule::FSCK, "FSCK", TraceLevel::Info, TraceContextForm::Address},
      {68, TraceModule::FsckInf, "FsckInf", TraceLevel::Info, TraceContextForm::Address},
      {69, TraceModule::Hoststats, "Hoststats", TraceLevel::Error, TraceContextForm::Thread},
      {107, TraceModule::Kafka, "Kafka", TraceLevel::Info, TraceContextForm::Address},
      {108, TraceModule::Policycache, "Policycache", TraceLevel::Error, TraceContextForm::Thread},
      {109, TraceModule::DBPolicyManager, "DBPolicyManager", TraceLevel::Info,
       TraceContextForm::Address},
      {112, TraceModule::RDMA, "RDMA", TraceLevel::Info, TraceContextForm::Address},
      {115, TraceModule::StreamMetrics, "StreamMetrics", TraceLevel::Info,
       TraceContextForm::Thread},
      {116, TraceModule::BRASKGatewayIEC, "BRASKGatewayIEC", TraceLevel::Error,
       TraceContextForm::Thread},
  };
  for (const ModuleCase &c : cases) {
    EXPECT_EQ(static_cast<int>(c.module), c.id) << c.name;
    EXPECT_STREQ(kTraceModules[c.id].name, c.name);
    EXPECT_EQ(kTraceModules[c.id].defaultLevel, c.level) << c.name;
    EXPECT_EQ(kTraceModules[c.id].contextForm, c.form) << c.name;
  }
  // The rows above are samples, while this walks the whole table. The sum matching the module
  // count proves that no module defaults to anything but Error or Info, and the fixed 61 catches a
  // default that moved from one to the other.
  int error = 0, info = 0;
  for (const TraceModuleInfo &m : kTraceModules) {
    if (m.defaultLevel == TraceLevel::Error) ++error;
    if (m.defaultLevel == TraceLevel::Info) ++info;
  }
  EXPECT_EQ(error + info, kTraceModuleCount);
  EXPECT_EQ(error, 61);
}

TEST(TraceLevels, NamesParseWithoutRegardToCase) {
  // A name must match in full, so "INFOX" is unknown, and null gives -1 like any unknown name. The
  // mapping is not symmetric: "Default" parses to 5, but 5 has no name to give back.
  const std::vector<std::pair<const char *, int>> cases = {
      {"FATAL", 0}, {"error", 1}, {"Warn", 2}, {"INFO", 3}, {"debug", 4},
      {"Default", 5}, {"TRACE", -1}, {"", -1}, {nullptr, -1}, {"INFOX", -1},
  };
  for (const auto &[name, level] : cases) {
    EXPECT_EQ(ParseTraceLevelName(name), level) << (name ? name : "null");
  }
  EXPECT_STREQ(TraceLevelName(2), "WARN");
  EXPECT_EQ(TraceLevelName(5), nullptr);
}

TEST(TraceLevels, ModuleLevelsStartAtDefaultsAndCanBeSet) {
  GTrace trace;
  for (int m = 0; m < kTraceModuleCount; ++m) {
    EXPECT_EQ(trace.GetModuleLevel(m), static_cast<int>(kTraceModules[m].defaultLevel));
  }
  // An index outside the table reads as 0, the same number as Fatal, so the result alone does not
  // tell a bad index from a module set to Fatal.
  EXPECT_EQ(trace.GetModuleLevel(117), 0);
  EXPECT_EQ(trace.GetModuleLevel(-1), 0);

  // Lower numbers are more severe, and a module keeps records up to its own level. Client starts
  // at Error (1), which shuts out Debug (4) until the level is raised to 4.
  EXPECT_FALSE(trace.Enabled(TraceModule::Client, TraceLevel::Debug));
  EXPECT_TRUE(trace.Enabled(TraceModule::Client, TraceLevel::Fatal));
  trace.SetLevel(56, 4);
  EXPECT_TRUE(trace.Enabled(TraceModule::Client, TraceLevel::Debug));
  trace.SetLevel(117, 4);  // ignored
  // Even the lowest level still lets Fatal through.
  trace.SetLevel(0, 0);
  EXPECT_FALSE(trace.Enabled(TraceModule::Global, TraceLevel::Error));
  EXPECT_TRUE(trace.Enabled(TraceModule::Global, TraceLevel::Fatal));

  trace.SetModuleLevel(kTraceAllModules, 4);
  for (int m = 0; m < kTraceModuleCount; ++m) EXPECT_EQ(trace.GetModuleLevel(m), 4);
  // The default marker is not stored as a level: it brings back the module's own entry from the
  // table, here Error (1) for RPC.
  trace.SetModuleLevel(1, kTraceLevelDefault);
  EXPECT_EQ(trace.GetModuleLevel(1), 1);
  trace.SetModuleLevel(kTraceAllModules, kTraceLevelDefault);
  for (int m = 0; m < kTraceModuleCount; ++m) {
    EXPECT_EQ(trace.GetModuleLevel(m), static_cast<int>(kTraceModules[m].defaultLevel));
  }
  trace.SetModuleLevel(118, 0);  // ignored
}

TEST(TraceLevels, SetTraceAcceptsOnlyRealLevelsAndModules) {
  struct Case {
    int module, level, status;
  };
  const Case cases[] = {{56, 4, 0}, {0, 0, 0}, {116, 3, 0}, {56, 5, -22}, {117, 2, -22},
                        {-1, 2, -22}, {3, -1, -22}};
  GTrace trace;
  // Cleared first, so the check after the loop shows that the SetTrace calls turned it on.
  SetTraceDebugFlag(false);
  for (const Case &c : cases) {
    const int before = trace.GetModuleLevel(c.module);
    // No case expects 1, so a callback that never ran would show up as a wrong status.
    int reported = 1;
    void *seen_cookie = nullptr;
    struct Report {
      int *status;
      void **cookie;
    } report{&reported, &seen_cookie};
    // The lambda captures nothing and reaches the test's variables only through the cookie. The
    // results are read right after the call, so the callback must have run before SetTrace
    // returns.
    SetTrace(&trace, c.module, c.level,
             [](void *cookie, int status) {
               auto *r = static_cast<Report *>(cookie);
               *r->status = status;
               *r->cookie = cookie;
             },
             &report);
    EXPECT_EQ(reported, c.status) << c.module << "," << c.level;
    EXPECT_EQ(seen_cookie, &report);
    // A refused request leaves the level as it was. For the bad indexes 117 and -1 both reads give
    // 0.
    EXPECT_EQ(trace.GetModuleLevel(c.module), c.status == 0 ? c.level : before);
  }
  EXPECT_TRUE(TraceDebugFlag());
}

class TraceControlTest : public TraceTest {
 protected:
  // Spins until a thread sleeps on the test clock, so that a later Advance finds the control
  // thread already waiting.
  void WaitForSleeper() {
    while (clock_.Sleepers() == 0) std::this_thread::yield();
  }
  // Polls for work that the control thread does on its own. The deadline uses real time, because
  // the test clock moves only when a test advances it; on a timeout the caller's expectation fails
  // instead of the test hanging.
  template <class Condition>
  static bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST_F(TraceControlTest, ControlThreadFlushesEverySixtySeconds) {
  auto trace = std::make_unique<GTrace>();
  const std::string log = Path("log");
  ASSERT_EQ(trace->Init(0x200000, kTraceBinary, true, log.c_str(), 1024, 1, 0, 64), 0);
  WaitForSleeper();  // the first pass has flushed the empty buffer
  trace->Log(1, 2, TraceModule::Client, TraceLevel::Error, 3, "waiting %d", 1);
  // One second short of the interval, so the log must still be empty; the next Advance completes
  // 59 + 1 = 60 seconds.
  clock_.Advance(59'000'000'000);
  WaitForSleeper();
  EXPECT_EQ(ReadFile(log), "");
  clock_.Advance(1'000'000'000);
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("waiting 1") != std::string::npos; }));
  trace.reset();  // wakes the control thread on the still clock
}

TEST_F(TraceControlTest, ControlBlockRequestsAreAppliedAndPublished) {
  TraceControlBlock block{};
  auto trace = std::make_unique<GTrace>();
  trace->AttachControlBlock(&block);
  ASSERT_EQ(trace->Init(4096, kTraceBinary, true, Path("log").c_str(), 1024, 1, 0, 64), 0);
  // The block starts zeroed, so a 1 for module 1 (RPC, default Error) can only come from the
  // control thread's first publication.
  EXPECT_TRUE(
      Eventually([&] { return __atomic_load_n(&block.published[1], __ATOMIC_SEQ_CST) == 1; }));
  WaitForSleeper();
  block.requested[56] = 4;
  block.requested[1] = 9;  // out of range: left alone
  block.levelsPresent = 1;
  // Stored last and atomically, so that a thread which sees the request also sees the levels
  // written above it.
  __atomic_store_n(&block.changeRequest, 1, __ATOMIC_SEQ_CST);
  clock_.Advance(60'000'000'000);
  // The cleared flag is the control thread's sign that it has finished; the plain reads below rely
  // on it. The applied entry is then back at -1, while the out-of-range 9 stays where it was.
  EXPECT_TRUE(
      Eventually([&] { return __atomic_load_n(&block.changeRequest, __ATOMIC_SEQ_CST) == 0; }));
  EXPECT_EQ(trace->GetModuleLevel(56), 4);
  EXPECT_EQ(trace->GetModuleLevel(1), 1);
  EXPECT_EQ(block.published[56], 4);
  EXPECT_EQ(block.requested[56], -1);
  EXPECT_EQ(block.requested[1], 9);
  EXPECT_EQ(block.levelsPresent, 0);
  trace.reset();  // wakes the control thread on the still clock
}

// Each thread has its own copy, so the word a case sets is seen only by the thread that logs for
// it.
thread_local uint64_t t_slot_word = 0;

TEST_F(TraceTest, OneBufferAndLogFilePerCpuSlot) {
  SetTraceSlotWordReader([] { return t_slot_word; });
  {
    GTrace trace;
    const std::string log = Path("slots");
    ASSERT_EQ(trace.Init(4096, kTraceBinary, false, log.c_str(), 1024, 3, 7, 64), 0);
    struct Case {
      uint64_t word;
      const char *file;
    };
    // Init was given 3 slots and the number 7. A word whose high half is 7 and whose low half is
    // below 3 picks that slot, so (7, 2) goes to "-2". A low half of 9, a high half of 3 and a
    // zero word all fall back to slot 0.
    const Case cases[] = {{(7ull << 32) | 2, "-2"}, {(7ull << 32) | 1, "-1"},
                          {(7ull << 32) | 9, "-0"}, {(3ull << 32) | 2, "-0"}, {0, "-0"}};
    int n = 0;
    for (const Case &c : cases) {
      // The lambda holds c and n by reference, so the join must come before n changes.
      std::thread([&] {
        t_slot_word = c.word;
        trace.Log(1, 1, TraceModule::Client, TraceLevel::Error, 5, "case %d", n);
      }).join();
      trace.FlushAll(true, true);
      EXPECT_NE(ReadFile(log + c.file).find("case " + std::to_string(n)), std::string::npos)
          << c.file;
      ++n;
    }
    // With several slots only the suffixed files are made, never one under the plain name.
    EXPECT_FALSE(std::filesystem::exists(log));
  }
  // Comes after the inner block, so the trace is gone before its slot reader is.
  SetTraceSlotWordReader(nullptr);
}

// The process-wide trace object cannot be taken back once installed, so this
// scenario runs in a child process of its own.
int CountedArgument(int *count) { return ++*count; }

// Counts failures itself, because the parent judges the child by its exit code: 0 if every check
// held, 1 otherwise. The checks build on each other, since the trace installed halfway through
// serves all the later ones.
void ProcessWideTraceScenario(const std::string &dir) {
  int failures = 0;
  auto check = [&](bool ok, const char *what) {
    if (!ok) {
      std::fprintf(stderr, "FAILED: %s\n", what);
      ++failures;
    }
  };
  const std::string unopenable = dir + "/no/such/dir/log";
  // The variable outranks the path argument: the error names this path although arg.log was passed
  // too.
  setenv("TESK_GTRACE_DEFAULT_PATH", unopenable.c_str(), 1);
  ::testing::internal::CaptureStderr();
  check(InitTrace(nullptr, (dir + "/arg.log").c_str(), 64) == 22, "unopenable log gives 22");
  check(
      ::testing::internal::GetCapturedStderr() ==
          "ERROR(No such file or directory) Failed to create log file " + unopenable +
              " for trace buffer\nFailed to initialize trace buffer error: Invalid argument(22)\n",
      "both set-up lines are printed");
  // Nothing was installed, which is why the set-up below can try again in the same process.
  check(CurrentTrace() == nullptr, "a failed set-up installs nothing");

  const std::string log = dir + "/env.log";
  setenv("TESK_GTRACE_DEFAULT_PATH", log.c_str(), 1);
  check(InitTrace(nullptr, (dir + "/arg.log").c_str(), 64) == 0, "set-up succeeds");
  GTrace *trace = CurrentTrace();
  check(trace != nullptr, "trace installed");
  check(std::filesystem::exists(log) && !std::filesystem::exists(dir + "/arg.log"),
        "the environment names the log file");
  check(InitTrace(nullptr, nullptr, 64) == 0 && CurrentTrace() == trace,
        "second set-up is a no-op");

  int evaluated = 0;
  // Client is at Error here, so the level test must come before the arguments are evaluated.
  TESK_TRACE(Client, Debug, "skipped %d", CountedArgument(&evaluated));
  check(evaluated == 0, "arguments of a skipped statement are not evaluated");
  TESK_TRACE(Client, Error, "kept %d", CountedArgument(&evaluated));
  check(evaluated == 1, "arguments of a kept statement are evaluated once");
  TESK_TRACE(Inode, Fatal, "fatal %s", "stop");
  // There is no FlushAll before this read, so the fatal record must have brought the earlier
  // Client record to the file with it.
  const std::string text = TraceTest::ReadFile(log);
  check(text.find(" ERROR Client ") != std::string::npos &&
            text.find("platform/trace_levels_test.cpp:") != std::string::npos &&
            text.find("kept 1") != std::string::npos,
        "kept record rendered");
  check(
      text.find("FATAL Inode") != std::string::npos && text.find("fatal stop") != std::string::npos,
      "fatal record flushed at once");
  check(text.find("skipped") == std::string::npos, "skipped record absent");

  SetClientTraceLevel("bogus");
  check(trace->GetModuleLevel(56) == 1, "unknown level name changes nothing");
  SetClientTraceLevel("DEFAULT");
  // Unlike SetModuleLevel with the default marker, this stores 5 itself. As 5 is above Debug (4),
  // the Debug statement below is kept; module 1 is not a client module and stays at 1.
  check(trace->GetModuleLevel(56) == 5 && trace->GetModuleLevel(55) == 5 &&
            trace->GetModuleLevel(108) == 5 && trace->GetModuleLevel(1) == 1,
        "client modules keep every record");
  TESK_TRACE(Client, Debug, "debug now %d", 2);
  trace->FlushAll(true, true);
  check(TraceTest::ReadFile(log).find("DEBUG Client") != std::string::npos,
        "text mode prints the record");
  // Ends the child at once, without running static destructors or exit handlers.
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST_F(TraceTest, ProcessWideTraceObject) {
  // This style starts the test binary afresh for the child, so no thread or trace object of the
  // parent is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ProcessWideTraceScenario(dir_), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
