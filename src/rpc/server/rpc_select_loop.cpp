// The loop of an RPC thread: one dispatcher pass, then a wait for its
// sockets (until the slot's next timer), then the ready sockets; what
// completions handed over runs between two turns (rpc_loop_turns.cpp).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock_lease.h"
#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "rpc/binding/binding_slabs.h"
#include "rpc/connection/write_batch.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// Longest pause after failures of the wait or of accept that repeat at once.
constexpr int64_t kMaxFailurePauseMs = 1000;

// How long the loop polls without sleeping after StayAwake.
constexpr int64_t kAwakeWindowNs = 20'000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int SystemPoll(pollfd *fds, nfds_t count, int timeout_ms) { return poll(fds, count, timeout_ms); }

int SystemSetNonBlocking(int socket) {
  int one = 1;
  return ioctl(socket, FIONBIO, &one) == 0 ? 0 : errno;
}

void WakeServer(void *server) { static_cast<RpcServer *>(server)->Wakeup(); }

bool IsTransientAcceptError(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED;
}

}  // namespace

int RpcServer::AddSocket(int socket) {
  if (!set_non_blocking_) set_non_blocking_ = SystemSetNonBlocking;
  if (const int error = set_non_blocking_(socket)) {
    RPC_LOG_TO(log_target(), 0, "error, O_NONBLOCK failed, %d\n", error);
    return error;
  }
  int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sets_.Add(socket, kWatchRead | kWatchError);
  sets_.RaiseBound(socket);
  return 0;
}

void RpcServer::WatchRead(int socket) {
  sets_.Add(socket, kWatchRead | kWatchError);
  sets_.RaiseBound(socket);
}

void RpcServer::WatchReadOnly(int socket) { sets_.Add(socket, kWatchRead); }

void RpcServer::WatchWrite(int socket) {
  sets_.Add(socket, kWatchWrite);
  sets_.RaiseBound(socket);
}

void RpcServer::WatchConnect(int socket) {
  sets_.Add(socket, kWatchWrite | kWatchError);
  sets_.Remove(socket, kWatchRead);
  sets_.RaiseBound(socket);
}

void RpcServer::ConnectDone(int socket) {
  sets_.Remove(socket, kWatchWrite);
  sets_.Add(socket, kWatchRead | kWatchError);
  sets_.RaiseBound(socket);
}

void RpcServer::StopRead(int socket) { sets_.Remove(socket, kWatchRead); }

void RpcServer::StopWrite(int socket) { sets_.Remove(socket, kWatchWrite); }

void RpcServer::ForgetGoneSocket(int socket) {
  onc_sockets_.erase(socket);
  sets_.Forget(socket);
}

void RpcServer::RemoveSocket(int socket) {
  RPC_LOG_TO(log_target(), 1, "Removed socket from listen %d\n", socket);
  const int listener = FindListenIndex(socket);
  if (listener >= 0) listen_sockets_[listener] = -1;
  onc_sockets_.erase(socket);
  sets_.Forget(socket);
  close(socket);
}

int RpcServer::FindListenIndex(int socket) const {
  if (socket < 0) return -1;
  for (int i = 0; i < listen_count_; ++i) {
    if (listen_sockets_[i] == socket) return i;
  }
  return -1;
}

int RpcServer::CloseConnection(int socket, RpcCallContext *context, int error) {
  if (context) context->Record(__LINE__, __FILE__);
  if (socket < 0) return -1;
  const RpcCallLayer &layer = GetRpcCallLayer();
  if (layer.forget_socket) layer.forget_socket(this, socket);
  RpcPeer *connection =
      layer.find_connection ? layer.find_connection(instance_, thread_index_, socket) : nullptr;
  if (connection && layer.close_connection) {
    layer.close_connection(connection, error);
  } else {
    RemoveSocket(socket);
  }
  return -1;
}

void RpcServer::StayAwake() {
  awake_until_ns_.store(SteadyNs() + kAwakeWindowNs, std::memory_order_relaxed);
}

void RpcServer::Run() {
  if (!poll_) poll_ = SystemPoll;
  SelectLoop();
}

void RpcServer::BackOffAfterFailure() {
  // A failure that repeats at once (no memory, no descriptors) would
  // otherwise turn the loop into a busy spin; pause 1, 2, 4 ... ms.
  ++consecutive_failures_;
  const int64_t pause_ms =
      std::min<int64_t>(kMaxFailurePauseMs, int64_t{1} << std::min(consecutive_failures_ - 1, 10));
  LeasedSleepNanos(pause_ms * 1'000'000);
}

void RpcServer::SelectLoop() {
  const int cpu = GetRpcThreadCpu(thread_index_);
  loop_cpu_ = cpu;
  TakeLoop(false);
  // Work queued to this slot from now on wakes the loop (before its first
  // pass, so that nothing queued meanwhile waits for another event).
  DispatchSetWakeHook(instance_, cpu, WakeServer, this);
  const RpcCallLayer &layer = GetRpcCallLayer();
  CreateRpcSlabs(thread_index_);
  if (layer.start_binding_scan) layer.start_binding_scan(thread_index_);
  if (!poll_) poll_ = SystemPoll;
  if (ServeLoop()) {
    LeaveLoop();
  } else {
    TakeTurns();
  }
  if (second_started_) {
    pthread_join(second_thread_, nullptr);
    close(turn_timer_);
  }
  DispatchSetWakeHook(instance_, cpu, nullptr, nullptr);
  // A RequestStop may still be finishing; it holds the wake mutex until done.
  pthread_mutex_lock(&wake_mutex_);
  pthread_mutex_unlock(&wake_mutex_);
}

bool RpcServer::ServeLoop() {
  const RpcCallLayer &layer = GetRpcCallLayer();
  for (;;) {
    // What completions handed over runs before the loop waits again.
    if (!handed_.empty() && !PassLoopAndRun()) return false;
    if (stop_requested_.load()) return true;
    BeginWriteBatch();
    const bool busy = DispatchRunLoop(false);
    EndWriteBatch();
    if (!handed_.empty()) continue;
    int timeout_ms = -1;
    if (busy) {
      timeout_ms = 0;
    } else if (const int64_t until = awake_until_ns_.load(std::memory_order_relaxed);
               until != 0 && SteadyNs() < until) {
      // The pass cleared busy under the queue locks; set again, it spares
      // producers the wake-up frame, and the pass that ends the window
      // clears it before the loop sleeps. Yielding lets a thread waiting
      // for this CPU on a busy machine go first.
      DispatchSetBusy(true);
      timeout_ms = 0;
      sched_yield();
    } else {
      int64_t wait_sec = 0, wait_usec = 0, sec = 0, usec = 0;
      if (DispatchNextTimerTimeout(&wait_sec, &wait_usec, &sec, &usec)) {
        timeout_ms = static_cast<int>(std::min<int64_t>(
            wait_sec * 1000 + (wait_usec + 999) / 1000, 24 * 3600 * 1000));
        now_sec_ = sec;
      } else {
        now_sec_ = 0;
      }
    }
    if (layer.expire_idle_bindings) layer.expire_idle_bindings(instance_, thread_index_, now_sec_);
    if (stop_requested_.load() || !handed_.empty()) continue;
    PollAndServe(timeout_ms);
  }
}

void RpcServer::PollAndServe(int timeout_ms) {
  std::vector<pollfd> &fds = poll_fds_;
  std::vector<uint32_t> &generations = poll_generations_;
  sets_.BuildPollList(&fds);
  generations.resize(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) generations[i] = sets_.Generation(fds[i].fd);
  const int n = poll_(fds.data(), fds.size(), timeout_ms);
  if (n < 0) {
    const int error = errno;
    if (error == EINTR) return;
    RPC_LOG_TO(log_target(), 1, "select failed(%d) error %s\n", n, ErrnoToString(error));
    BackOffAfterFailure();
    return;
  }
  consecutive_failures_ = 0;
  if (n == 0) return;

  // Serve from the scan position round to it, each socket read, write,
  // then error; a socket that left the sets meanwhile is passed over.
  const size_t start = static_cast<size_t>(
      std::lower_bound(fds.begin(), fds.end(), scan_position_,
                       [](const pollfd &p, int s) { return p.fd < s; }) - fds.begin());
  for (size_t k = 0; k < fds.size(); ++k) {
    const size_t i = (start + k) % fds.size();
    const int s = fds[i].fd;
    const short revents = fds[i].revents;
    if (!revents) continue;
    auto current = [&] { return sets_.Generation(s) == generations[i]; };
    const bool invalid = (revents & POLLNVAL) != 0;
    if (!invalid && (revents & (POLLIN | POLLHUP | POLLERR)) && current() &&
        sets_.Contains(s, kWatchRead) &&
        ((revents & (POLLIN | POLLHUP)) || !sets_.Contains(s, kWatchError))) {
      ServeReadable(s);
    }
    if (!invalid && current() && sets_.Contains(s, kWatchWrite) &&
        ((revents & POLLOUT) ||
         ((revents & (POLLERR | POLLHUP)) && !sets_.Contains(s, kWatchError)))) {
      ServeWritable(s);
    }
    if (current() && (invalid || ((revents & POLLERR) && sets_.Contains(s, kWatchError)))) {
      ServeError(s);
    }
    scan_position_ = s;
  }
}

void RpcServer::ServeReadable(int s) {
  const int listener = FindListenIndex(s);
  if (listener < 0) {
    const RpcCallLayer &layer = GetRpcCallLayer();
    if (layer.data_arrived) {
      layer.data_arrived(this, s, CarriesOncRecords(s) ? onc_listen_port_ : listen_ports_[0]);
    } else {
      DrainWakeFrames(s);
    }
    return;
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;  // 128 bytes
  const int accepted = accept(s, reinterpret_cast<sockaddr *>(&peer), &length);
  if (accepted < 0) {
    const int error = errno;
    RPC_LOG_TO(log_target(), 0, "Accept error %d\n", error);
    if (!IsTransientAcceptError(error)) BackOffAfterFailure();
    return;
  }
  RPC_LOG_TO(log_target(), 1, "Accept: sock %d\n", accepted);
  // A connection that cannot be served without blocking the loop is refused.
  if (AddSocket(accepted) != 0) {
    close(accepted);
    return;
  }
  // The first listener also accepts the server's own wake-up connection,
  // whose empty frames are no ONC records.
  if (onc_listen_port_ != 0 && listener > 0 && listen_ports_[listener] == onc_listen_port_) {
    onc_sockets_.insert(accepted);
  }
}

void RpcServer::ServeWritable(int s) {
  const RpcCallLayer &layer = GetRpcCallLayer();
  RpcPeer *connection =
      layer.find_connection ? layer.find_connection(instance_, thread_index_, s) : nullptr;
  if (connection && layer.continue_connection) {
    layer.continue_connection(connection);
    return;
  }
  RPC_LOG_TO(log_target(), 3, "No binding found for sock %d\n", s);
  if (layer.forget_socket) layer.forget_socket(this, s);
  RemoveSocket(s);
}

void RpcServer::ServeError(int s) {
  RPC_LOG_TO(log_target(), 0, "Some error on socket %d\n", s);
  const RpcCallLayer &layer = GetRpcCallLayer();
  if (layer.forget_socket) layer.forget_socket(this, s);
  RpcPeer *connection =
      layer.find_connection ? layer.find_connection(instance_, thread_index_, s) : nullptr;
  if (connection && layer.close_connection) {
    layer.close_connection(connection, 108);
    return;
  }
  const int listener = FindListenIndex(s);
  RemoveSocket(s);
  if (listener >= 0) ListenAny(listen_ports_[listener], 0, listener);
}

void RpcServer::DrainWakeFrames(int s) {
  // Without a receive path the only frames this server understands are the
  // empty wake-up frames (all-zero prefixes); anything else, an end of
  // stream or an error closes the socket.
  uint8_t buffer[512];
  for (;;) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    const bool all_zero =
        n > 0 && std::all_of(buffer, buffer + n, [](uint8_t b) { return b == 0; });
    if (!all_zero) {
      CloseConnection(s, nullptr, n == 0 ? kShutdown : n < 0 ? errno : kTooBig);
      return;
    }
    ClearWakePending();
  }
}

}  // namespace tesk
