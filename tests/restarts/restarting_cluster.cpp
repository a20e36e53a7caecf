/*
 * Runs teskcluster as a child process that can be stopped by signal and launched again with the
 * same folder and ports, and drives client threads against it. RunWithKills waits on a shared
 * CallCount until a kill point is reached, restarts the cluster from its own thread, and goes on
 * to the next point. Restart raises a flag that the test clock's sleep hook waits on, so clients
 * backing off wake when the cluster is back. The workloads are verified only after their threads
 * have joined.
 */
#include "restarting_cluster.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "support/own_process.h"
#include "support/scratch_folder.h"

namespace tesk::testing_restarts {

namespace {

// Lines that tell where the cluster is: they must read the same after a
// restart.
bool IsPlaceLine(const std::string &line) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Other lines, such as the ticket's location, may change between starts.
  return line.rfind("node ", 0) == 0 || line.rfind("TESK_HOME=", 0) == 0 ||
         line.rfind("cluster ", 0) == 0;
}

// The node count teskcluster's `args` ask for.
size_t NodeCount(const std::vector<std::string> &args) {
  // Stopping one short keeps args[i + 1] in range: a trailing "--nodes" without a value counts as
  // one node.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--nodes") return std::stoul(args[i + 1]);
  }
  return 1;
}

std::vector<std::string> PlaceLines(const testing::RunningCluster &run) {
  std::vector<std::string> lines;
  for (const std::string &line : run.lines) {
    if (IsPlaceLine(line)) lines.push_back(line);
  }
  return lines;
}

}  // namespace

RestartingCluster::RestartingCluster(std::vector<std::string> args) : args_(std::move(args)) {
  data_ = testing::ScratchPattern("data");
  // An empty data_ records the failure, since a constructor cannot return it; Start then gives
  // false.
  if (!mkdtemp(&data_[0])) data_.clear();
  for (size_t i = 0; i < NodeCount(args_); ++i) {
    reserved_.push_back(std::make_unique<testing::ReservedPort>());
    ports_ += (ports_.empty() ? "" : ",") + std::to_string(reserved_.back()->port());
  }
}

RestartingCluster::~RestartingCluster() {
  // Runs before the members are destroyed, so the ports stay reserved until the process has
  // stopped.
  if (run_.pid > 0) testing::StopTeskcluster(&run_, SIGTERM);
}

bool RestartingCluster::Launch(const std::vector<std::string> &extra) {
  std::vector<std::string> args = args_;
  args.push_back("--data");
  args.push_back(data_);
  args.insert(args.end(), extra.begin(), extra.end());
  // A fresh record, so lines printed by an earlier start cannot be taken for this one's.
  run_ = testing::RunningCluster();
  return testing::LaunchTeskcluster(args, &run_);
}

bool RestartingCluster::Start() {
  if (data_.empty() || !Launch({"--ports", ports_})) return false;
  home_ = run_.After("TESK_HOME=");
  nodes_ = PlaceLines(run_);
  setenv("TESK_HOME", home_.c_str(), 1);
  // A secure cluster's clients keep the ticket of its first start: a copy
  // of the file, which later starts cannot rewrite.
  const std::string ticket = run_.After("TESK_TICKETFILE_LOCATION=");
  if (!ticket.empty()) {
    firstTicket_ = data_ + ".ticket";
    std::ifstream in(ticket, std::ios::binary);
    std::ofstream out(firstTicket_, std::ios::binary);
    out << in.rdbuf();
    // Fails when the ticket could not be opened, when it was empty (streaming an empty buffer sets
    // the output's fail bit) or when the copy could not be written out.
    if (!in || !out.flush()) return false;
    setenv("TESK_TICKETFILE_LOCATION", firstTicket_.c_str(), 1);
  }
  return !home_.empty() && !ports_.empty();
}

bool RestartingCluster::KillAndRestart() { return Restart(SIGKILL); }

bool RestartingCluster::Restart(int signal_number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Raised before the stop, so a back-off that begins while the cluster is going down already
    // waits. The lock is not held during the stop and start, which would block those waiters'
    // checks.
    restarting_ = true;
  }
  Stop(signal_number);
  const bool back = StartAgain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared even when the start failed, so no waiting thread is stuck; the caller learns of it
    // from the result.
    restarting_ = false;
    ++restarts_;
  }
  changed_.notify_all();
  return back;
}

void RestartingCluster::Stop(int signal_number) { testing::StopTeskcluster(&run_, signal_number); }

bool RestartingCluster::StartAgain() {
  // A process that comes up with other nodes, addresses or order counts as not back, because the
  // clients would be looking elsewhere.
  return Launch({"--ports", ports_}) && PlaceLines(run_) == nodes_;
}

std::vector<uint16_t> RestartingCluster::ports() const {
  std::vector<uint16_t> ports;
  for (const auto &reserved : reserved_) ports.push_back(reserved->port());
  return ports;
}

void RestartingCluster::WaitWhileRestarting() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !restarting_; });
}

void NoteIfSlow(const char *what, std::chrono::steady_clock::duration took,
                std::vector<std::string> *faults) {
  // Exactly 60 s still passes. The message cuts to whole seconds, so a call of 60.9 s is noted as
  // 60 s.
  if (took <= kCallLimit) return;
  faults->push_back(std::string(what) + " took " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                    " s");
}

void CallCount::Add() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}

bool CallCount::WaitFor(uint64_t count) {
  return WaitUntil([count](uint64_t calls) { return calls >= count; });
}

bool CallCount::WaitUntil(const std::function<bool(uint64_t)> &reached) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it must use the count it is given: calling value() or
  // Add() on this object from it would deadlock.
  return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return reached(count_); });
}

uint64_t CallCount::value() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void RunWithKills(RestartingCluster *cluster, const std::vector<Workload *> &workloads,
                  const std::vector<uint64_t> &killAt, uint64_t callsAfter) {
  // Back-offs of the workloads' threads, and those of half a second or
  // more on the library's own threads, end as soon as the cluster is up;
  // the clock stays installed for the process (library threads may still
  // read it).
  static testing::BackoffClock *clock = new testing::BackoffClock;
  static ScopedClockOverride *installed = new ScopedClockOverride(*clock);
  (void)installed;
  clock->RecordLongSleeps(500'000'000);
  // The hook holds a pointer to the caller's cluster while the clock lives on with the process, so
  // it is taken out again after the threads have joined.
  clock->SetSleepHook([cluster](size_t) { cluster->WaitWhileRestarting(); });
  CallCount calls;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (Workload *workload : workloads) {
    // The workload pointer is captured by value because the loop variable changes; calls and stop
    // by reference, as they outlive the joins.
    threads.emplace_back([&, workload] {
      testing::BackoffClock::RecordSleeps();
      while (!stop.load()) workload->Step(&calls);
    });
  }
  // `count` calls made, and every workload told of its successes.
  const auto reach = [&](uint64_t count) {
    // Progress is looked at again when a call is counted, so a workload has to count calls for its
    // success to be noticed.
    return calls.WaitUntil([&](uint64_t made) {
      if (made < count) return false;
      for (Workload *workload : workloads) {
        if (!workload->Progressed()) return false;
      }
      return true;
    });
  };
  for (uint64_t point : killAt) {
    if (!reach(point)) {
      ADD_FAILURE() << "the clients made " << calls.value() << " calls of " << point
                    << " or one was told of no success";
      break;
    }
    if (!cluster->KillAndRestart()) {
      // The clients cannot get on without the cluster, and their back-offs
      // are skipped: they would retry for ever. The case's process ends.
      ADD_FAILURE() << "restart " << cluster->restarts() << " did not come back";
      // _Exit runs no destructors or exit handlers, so the failures have to be told before it.
      testing::TellFailures();
      std::_Exit(1);
    }
  }
  // With a last kill point of 80 and 12 calls after, this waits for 92. A miss is not fatal here,
  // so the threads are still stopped and joined.
  EXPECT_TRUE(reach((killAt.empty() ? 0 : killAt.back()) + callsAfter))
      << "the clients made no calls after the last restart, or one was told of no success";
  stop = true;
  // Joined before Verify, which reads the workloads' records without a lock.
  for (std::thread &thread : threads) thread.join();
  clock->SetSleepHook(nullptr);
  clock->RecordLongSleeps(INT64_MAX);
  for (Workload *workload : workloads) workload->Verify();
}

void ForEachRestartCase(const std::vector<RestartCase> &cases,
                        const std::function<void(RestartingCluster *, uint32_t seed)> &body) {
  for (const RestartCase &c : cases) {
    SCOPED_TRACE(c.what);
    testing::InOwnProcess([&] {
      RestartingCluster cluster(c.args);
      ASSERT_TRUE(cluster.Start());
      body(&cluster, c.seed);
    });
  }
}

std::vector<uint64_t> KillPoints(uint32_t seed, int kills, uint64_t min, uint64_t max) {
  std::mt19937 random(seed);
  std::vector<uint64_t> points;
  uint64_t at = 0;
  for (int i = 0; i < kills; ++i) {
    // With min 6 and max 30 the remainder is 0 to 24, so each gap is 6 to 30. The points add up
    // and rise as long as min is above 0; max must not be below min. The generator's sequence is
    // fixed by the standard, so a seed repeats its points.
    at += min + random() % (max - min + 1);
    points.push_back(at);
  }
  return points;
}

}  // namespace tesk::testing_restarts
