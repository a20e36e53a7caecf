// The restart suite's cluster: a teskcluster process on a data folder of
// its own, killed with SIGKILL and started again on the folder and its
// ports, while clients work. The ports are held by this process for the
// cluster's life (support/reserved_port.h), so that while the cluster is
// down no other program is given one (a server binding port 0, a
// connection's source port) and the restart finds them free. Clients record their
// back-off sleeps on a test clock (support/backoff_clock.h) whose hook
// waits while a restart is under way, so a back-off ends when the cluster
// is back, not after its time.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/backoff_clock.h"
#include "support/program_runner.h"
#include "support/reserved_port.h"

namespace tesk::testing_restarts {

class RestartingCluster {
 public:
  // `args`: teskcluster's options beside --data and --ports.
  explicit RestartingCluster(std::vector<std::string> args);
  ~RestartingCluster();

  // The first start, on ports reserved for it; points TESK_HOME at the client folder
  // and, on a secure cluster, TESK_TICKETFILE_LOCATION at a copy of the
  // first user's ticket as this start minted it.
  bool Start();
  // SIGKILL, then a start on the same folder and ports; false when the
  // cluster did not come back as it was (same nodes on the same ports).
  bool KillAndRestart();
  // Stops with `signal_number` (SIGTERM: a clean stop; SIGKILL: a crash)
  // and starts again likewise.
  bool Restart(int signal_number);
  // The two halves of Restart, for checks of the cluster while it is down.
  void Stop(int signal_number);
  bool StartAgain();
  // The nodes' ports, node 1 first.
  std::vector<uint16_t> ports() const;
  int restarts() const { return restarts_; }
  const std::string &home() const { return home_; }
  // The copy of the first start's ticket (empty: not secure).
  const std::string &firstTicket() const { return firstTicket_; }

  // Blocks while a restart is under way.
  void WaitWhileRestarting();

 private:
  bool Launch(const std::vector<std::string> &extra);
  std::vector<std::string> args_;
  // One a node (--nodes, else 1), released after the cluster's last stop.
  std::vector<std::unique_ptr<testing::ReservedPort>> reserved_;
  std::string data_;
  std::string home_;
  std::string firstTicket_;
  std::string ports_;
  std::vector<std::string> nodes_;  // "node N ADDRESS:PORT" lines of the first start
  testing::RunningCluster run_;
  int restarts_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool restarting_ = false;
};

// Calls made by the clients of a run, counted; the run's kills wait for
// counts.
class CallCount {
 public:
  void Add();
  // False when `count` calls are not reached within two minutes (a client
  // that stalls).
  bool WaitFor(uint64_t count);
  // Likewise until `reached` (asked with the count at each call) holds.
  bool WaitUntil(const std::function<bool(uint64_t)> &reached);
  uint64_t value();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;
};

// A call of a workload may wait out one RPC time-out a try (30 s, as the
// suite sets them) and a restart; anything longer is a hang.
constexpr auto kCallLimit = std::chrono::seconds(60);

// Notes in `faults` a call `what` that took longer than kCallLimit.
void NoteIfSlow(const char *what, std::chrono::steady_clock::duration took,
                std::vector<std::string> *faults);

// Runs `call` (errno cleared before, kept after), counts it in `calls`
// (when given) and notes it when it was slow.
template <typename Call>
auto TimedCall(CallCount *calls, std::vector<std::string> *faults, const char *what, Call call) {
  errno = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto result = call();
  const int error = errno;
  NoteIfSlow(what, std::chrono::steady_clock::now() - start, faults);
  if (calls) calls->Add();
  errno = error;
  return result;
}

// One client of the run (an `hdfs*` writer; table and stream clients
// join the same way): each Step makes a call or a few, counting each in
// `calls`, and remembers what it was told; Verify then checks, through a
// fresh client, that everything it was told succeeded is there.
class Workload {
 public:
  virtual ~Workload() = default;
  virtual void Step(CallCount *calls) = 0;
  // True once the client was told of the successes its checks need (a
  // consumer: messages read and a commit); safe from another thread. The
  // kills start, and the run ends, only then, so that a client slower
  // than the others (a consumer joining its group) is run through the
  // restarts too.
  virtual bool Progressed() { return true; }
  // After the run, with the cluster up: checks (gtest assertions).
  virtual void Verify() = 0;
};

// Runs each workload on a thread of its own, its back-offs recorded on the
// test clock, and kills and restarts `cluster` each time the calls reach
// the next of `killAt` (increasing counts) and every workload has
// progressed; the workloads go on for `callsAfter` calls after the last
// restart, then stop and are verified. Runs in a case's own process
// (testing::InOwnProcess): a restart that does not come back ends it.
void RunWithKills(RestartingCluster *cluster, const std::vector<Workload *> &workloads,
                  const std::vector<uint64_t> &killAt, uint64_t callsAfter);

// A seeded run of kills on a cluster started with `args` (teskcluster's).
struct RestartCase {
  const char *what;
  std::vector<std::string> args;
  uint32_t seed;
};

// Runs `body` for each case, in a process of its own
// (testing::InOwnProcess), on the case's cluster once it has started.
void ForEachRestartCase(const std::vector<RestartCase> &cases,
                        const std::function<void(RestartingCluster *, uint32_t seed)> &body);

// Seeded kill points: `kills` counts, each `min` to `max` calls after the
// one before.
std::vector<uint64_t> KillPoints(uint32_t seed, int kills, uint64_t min, uint64_t max);

}  // namespace tesk::testing_restarts
