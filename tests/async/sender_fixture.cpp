#include "sender_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "async/steps/krell_comm.h"
#include "platform/client_thread_pools.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace testing_async {

namespace {

// Waits until the dispatcher reads the process clock's time. Only the
// TimeKeeper thread stores into its cache, in the order it reads the clock:
// once the cache shows the time it keeps it until the clock moves again.
void AwaitDispatcherClock() {
  const uint64_t now = static_cast<uint64_t>(ProcessManualClock().RealtimeNanos() / 1000000);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (DispatchGetTimeMs() != now && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(DispatchGetTimeMs(), now) << "the dispatcher's clock does not follow the process clock";
}

}  // namespace

ManualClock &ProcessManualClock() {
  static ManualClock *clock = new ManualClock(SystemClock().RealtimeNanos());
  return *clock;
}

void StartClientRuntime() {
  static const bool started = [] {
    // Installed for the rest of the process.
    static const auto *clock = new ScopedClockOverride(ProcessManualClock());
    (void)clock;
    StartDispatcherThreads(4, 2);
    StartDispatcherThreads(kFirstKrellWorkSlot, KrellWorkSlotCount());
    return true;
  }();
  (void)started;
  // A TimeKeeper started before the clock was installed (by the host's
  // statistics block) may still hold the system clock's later time.
  AwaitDispatcherClock();
  // A host test of the same process stops the RPC threads and removes the
  // binding layer when it ends: both are put back when missing.
  InstallBindingLayer();
  if (StartedRpcThreadCount() == 0) {
    EXPECT_GT(InitRpcThreads("async", 0, nullptr, 2, nullptr, false, true, 2, false, 0), 0);
  }
}

SenderCluster::SenderCluster(int nodes) : cluster_([nodes] {
  testcluster::ClusterOptions options;
  options.name = "async.test";
  options.node_count = nodes;
  return options;
}()) {
  StartClientRuntime();
  for (int i = 0; i < nodes; ++i) {
    auto krell = std::make_unique<testcluster::StatusReplyProgram>(kFileServerProgram);
    auto grix = std::make_unique<testcluster::StatusReplyProgram>(2345);
    krell_.push_back(krell.get());
    grix_.push_back(grix.get());
    cluster_.node(i).AddProgram(std::move(krell));
    cluster_.node(i).AddProgram(std::move(grix));
  }
  EXPECT_EQ(cluster_.Start(), 0);
}

SenderCluster::~SenderCluster() { cluster_.Stop(); }

RpcBinding *SenderCluster::BindingTo(size_t node) {
  const testcluster::Node &target = cluster_.node(node);
  in_addr parsed{};
  inet_pton(AF_INET, target.config().address.c_str(), &parsed);
  fs::RpcBindingRequest request;
  IpAddr(ntohl(parsed.s_addr)).ToIPAddress(request.add_ips());
  request.set_port(target.port());
  request.set_moduleidx(1);
  request.set_peerid(target.server_id());
  return GetBindingToOn(0, request);
}

void AdvanceAndWake(int64_t ms, int slot) {
  ProcessManualClock().Advance(ms * 1000000);
  AwaitDispatcherClock();
  DispatchSlot(0, slot).Wake();
}

void SenderCluster::Advance(int64_t ms, int slot) { AdvanceAndWake(ms, slot); }

void Completion::Done(void *data, int32_t result) {
  auto *completion = static_cast<Completion *>(data);
  std::lock_guard<std::mutex> lock(completion->mutex);
  ++completion->calls;
  completion->result = result;
  completion->cv.notify_all();
}

bool Completion::Wait(int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return calls > 0; });
}

int Completion::Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

}  // namespace testing_async
}  // namespace tesk
