// The client side the asynchronous senders need, against a simulated
// cluster: the library's RPC threads of instance 0, dispatcher threads on
// the location-server slots 4 and 5 and the file-server work slots, a manual
// clock for back-offs, and on every node a status-reply program for the
// file-server and location-server programs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "rpc/binding/rpc_binding.h"
#include "testcluster/cluster.h"
#include "testcluster/programs/status_reply.h"

namespace tesk {
namespace testing_async {

// Starts the client's threads under the process's manual clock (installed
// first, never removed: threads may read it at any time); the RPC threads
// and the binding layer are started again when a test stopped them.
void StartClientRuntime();
ManualClock &ProcessManualClock();
// Moves the process's manual clock by `ms` and wakes dispatcher slot `slot`
// once the dispatcher reads the new time. When the process has the
// TimeKeeper's cached clock (made with the host's statistics block), the
// cache follows the move only when the TimeKeeper thread wakes: a slot woken
// before reads the old time, leaves its due timer armed and sleeps the rest
// of its delay in real time. StartClientRuntime waits the same way.
void AdvanceAndWake(int64_t ms, int slot);

class SenderCluster {
 public:
  explicit SenderCluster(int nodes);
  ~SenderCluster();

  RpcBinding *BindingTo(size_t node);
  testcluster::StatusReplyProgram &krell(size_t node) { return *krell_[node]; }
  testcluster::StatusReplyProgram &grix(size_t node) { return *grix_[node]; }
  testcluster::Switchboard &board() { return cluster_.switchboard(); }
  testcluster::Cluster &cluster() { return cluster_; }
  // Moves the manual clock and lets the slot see it.
  void Advance(int64_t ms, int slot);
  ManualClock &clock() { return ProcessManualClock(); }

 private:
  testcluster::Cluster cluster_;
  std::vector<testcluster::StatusReplyProgram *> krell_;
  std::vector<testcluster::StatusReplyProgram *> grix_;
};

// A completion that counts its calls and keeps the last result.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  int32_t result = 0;
  static void Done(void *data, int32_t result);
  // Waits (real time, bounded) for the first call: true when it came.
  bool Wait(int ms = 10000);
  int Calls();
};

}  // namespace testing_async
}  // namespace tesk
