// The turns of a server's loop between its RPC thread and its second
// thread, started the first time a completion hands work over.
#include "rpc/server/rpc_loop_turns.h"

#include "platform/thread_start.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// The server whose loop the calling thread serves.
thread_local RpcServer *t_loop_server = nullptr;

}  // namespace

bool RunAfterPassingRpcLoop(void (*run)(void *), void *arg) {
  RpcServer *server = t_loop_server;
  if (server == nullptr) return false;
  // Until it starts, the RPC thread is the only one to serve the loop.
  if (!server->second_started_) {
    if (StartThread(&server->second_thread_, RpcServer::SecondLoopThread, server) != 0) {
      return false;
    }
    server->second_started_ = true;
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
  {
    std::unique_lock<std::mutex> lock(loop_mutex_);
    // Only the thread holding the loop sees the stop first; it lets the
    // loop go, and the waiter wakes to see it too.
    if (wait) loop_free_.wait(lock, [this] { return !loop_held_ || stop_requested_.load(); });
    if (loop_held_ || (wait && stop_requested_.load())) return false;
    loop_held_ = true;
  }
  RegisterDispatcherThread(loop_cpu_, instance_);
  t_loop_server = this;
  return true;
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
  loop_free_.notify_one();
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
