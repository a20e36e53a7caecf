// The turns of a server's loop between its RPC thread and its second
// thread, started the first time a completion hands work over. Passing the
// loop wakes nobody: the other thread waits for a timer that fires only
// when the work takes longer than kTurnWaitNs, so work that returns at
// once costs two timer settings instead of a wake-up of the other thread.
#include "rpc/server/rpc_loop_turns.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock_lease.h"
#include "platform/thread_start.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// How long handed work may keep the loop unserved before the other thread
// takes it.
constexpr int64_t kTurnWaitNs = 200'000;

// The server whose loop the calling thread serves.
thread_local RpcServer *t_loop_server = nullptr;

}  // namespace

bool RunAfterPassingRpcLoop(void (*run)(void *), void *arg) {
  RpcServer *server = t_loop_server;
  if (server == nullptr) return false;
  // Until it starts, the RPC thread is the only one to serve the loop.
  if (!server->second_started_) {
    server->turn_timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (server->turn_timer_ < 0) return false;
    if (StartThread(&server->second_thread_, RpcServer::SecondLoopThread, server) != 0) {
      close(server->turn_timer_);
      server->turn_timer_ = -1;
      return false;
    }
    server->second_started_ = true;
  } else if (!server->other_waits_.load(std::memory_order_acquire)) {
    return false;  // nobody would serve the loop meanwhile
  }
  server->handed_.push_back({run, arg});
  return true;
}

void *RpcServer::SecondLoopThread(void *server) {
  static_cast<RpcServer *>(server)->TakeTurns();
  return nullptr;
}

void RpcServer::TakeTurns() {
  while (TakeLoop(true)) {
    if (ServeLoop()) {
      LeaveLoop();
      return;
    }
  }
}

bool RpcServer::TakeLoop(bool wait) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(loop_mutex_);
      if (wait && stop_requested_.load()) return false;
      if (!loop_held_) {
        loop_held_ = true;
        // The other thread runs what it was handed, or waits already.
        if (wait) other_waits_.store(false, std::memory_order_release);
        break;
      }
      if (!wait) return false;
      other_waits_.store(true, std::memory_order_release);
    }
    pollfd turn{turn_timer_, POLLIN, 0};
    if (poll(&turn, 1, -1) > 0) {
      uint64_t expirations = 0;
      if (read(turn_timer_, &expirations, sizeof expirations) < 0 && errno != EAGAIN) {
        LeasedSleepNanos(kTurnWaitNs);
      }
    }
  }
  // Taken back before its time: the other thread sleeps on.
  if (!wait && turn_timer_ >= 0) ArmTurnTimer(0);
  RegisterDispatcherThread(loop_cpu_, instance_);
  t_loop_server = this;
  return true;
}

void RpcServer::ArmTurnTimer(int64_t ns) {
  itimerspec setting{};
  setting.it_value.tv_sec = ns / 1'000'000'000;
  setting.it_value.tv_nsec = ns % 1'000'000'000;
  timerfd_settime(turn_timer_, 0, &setting, nullptr);
}

void RpcServer::LeaveLoop() {
  t_loop_server = nullptr;
  // A synchronous call made from here on is sent through the loop's new
  // holder and waited for, as from any other thread.
  UnregisterDispatcherThread();
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_held_ = false;
  }
  // At the stop the other thread is woken at once to see it.
  if (turn_timer_ >= 0) ArmTurnTimer(stop_requested_.load() ? 1 : kTurnWaitNs);
}

bool RpcServer::PassLoopAndRun() {
  // Kept for its room; each thread runs its own.
  thread_local std::vector<Handed> running;
  running.swap(handed_);
  LeaveLoop();
  for (const Handed &handed : running) handed.run(handed.arg);
  running.clear();
  return TakeLoop(false);
}

}  // namespace tesk
