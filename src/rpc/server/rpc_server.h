// rpc/server: the RPC server of each RPC thread: coming up from the
// environment, listening sockets, the select loop with its watch sets and
// wake-up, the RPC threads of instance 0 with their slots and call records,
// and the request queue between threads. The top of src/rpc: its headers
// use rpc/programs, rpc/address and rpc/runtime, its implementation every
// other folder of src/rpc.
//
// The server half of the RPC transport. One RpcServer per (RPC instance, RPC
// thread index): its RPC thread builds it, brings it up from the environment,
// registers its programs, listens and then runs the select loop. Apart from
// the wake-up fields and the program table (both under the wake mutex) and
// the log stream, only the thread serving the loop touches it: the RPC
// thread, or the second thread it passes the loop to while it runs what a
// completion handed it (rpc_loop_turns.h).
#pragma once

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "rpc/runtime/dispatch.h"
#include "rpc/address/ip_addr.h"
#include "rpc/address/local_addresses.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/server/rpc_watch_sets.h"

namespace tesk {

class BindingTable;
class RpcPeer;
struct RpcCallContext;

constexpr int kMaxListenSockets = 4;
constexpr int kMaxHostnames = 16;
constexpr size_t kHostnameSlotSize = 255;
constexpr int kListenBacklog = 3000;
// Offloaded reply parsing and serialisation run on CPU slots from here on.
constexpr int kFirstOffloadCpu = 15;

// A row of the per-peer statistics table.
struct RpcPeerStatsEntry {
  int32_t counter_or_link;  // free: index of the next free entry
  int32_t counter2;
  IpAddr peer;
  uint16_t port;
  uint16_t zero;
};

// Counters of one RPC instance.
struct RpcInstanceStats {
  std::atomic<uint64_t> wakeups{0};
  std::atomic<uint64_t> connections{0};  // entered into a binding table's sockets
  std::atomic<uint64_t> requests_received{0};
  std::atomic<uint64_t> bytes_received{0};  // of the frames read (prefix to message)
  std::atomic<uint64_t> requests_sent{0};
  std::atomic<uint64_t> bytes_sent{0};  // of the request frames built
  std::atomic<uint64_t> reply_bytes_sent{0};
  std::atomic<uint64_t> error_closes{0};  // connections closed with an error
  std::atomic<uint64_t> idle_closes{0};   // of those, with 108
};
RpcInstanceStats &GetRpcInstanceStats(int instance);

struct RpcServerInitParams {
  bool separate_select_thread = false;
  const char *cluster_name = nullptr;
  bool populate_hostnames = false;
  FILE *log_stream = nullptr;  // null: the standard error stream
  int instance = 0;
  int thread_index = 0;
  pthread_key_t *slot_key = nullptr;
  int32_t reply_offload_threshold = 0;
  int32_t reply_offload_count = 0;
  bool server_mode = false;       // the RPC layer runs inside a server process
  bool file_server_mode = false;  // that server has the file-server role
  uint64_t server_id = 0;
  void *peer_stats_area = nullptr;
  size_t peer_stats_size = 0;
};

// poll(2) as the loop calls it; tests substitute failures.
using RpcPollFunction = int (*)(pollfd *fds, nfds_t count, int timeout_ms);

// Makes a socket non-blocking: 0 or the error; tests substitute failures.
using RpcNonBlockingFunction = int (*)(int socket);

class RpcServer : public RpcProgram {
 public:
  RpcServer();
  ~RpcServer() override;

  void Init(const RpcServerInitParams &params);

  // Opens the next listening socket on `port` (0: any) and makes the binding
  // of the server to itself. The bound port, or -1 without a local address,
  // -7 with four listeners already, or a negated socket error.
  int Listen(uint16_t port, bool advertise_bound_port, uint16_t hook_flag);
  // Listening sockets opened from now on bind to `address` alone instead of
  // every interface (a server meant to be reached at one address, such as
  // a test peer on a loopback address); the wake-up connects there too.
  void SetListenAddress(const IpAddr &address) { listen_address_ = address; }
  int ListenIPv4(uint16_t port, int kind, int index);
  int ListenIPv6(uint16_t port, int kind, int index);
  int ListenAny(uint16_t port, int kind, int index);
  // Reserves an ephemeral port for outgoing connections: 0 and the port, or
  // the (positive) socket error.
  int BindToEphemeralIPv4Port(uint16_t *port);
  int BindToEphemeralIPv6Port(uint16_t *port);
  int BindToEphemeralPort(uint16_t *port);

  bool RegisterProgram(RpcProgram *program, int cpu);
  RpcProgram *FindProgram(int32_t program_id) const { return programs_.Find(program_id); }

  // 0 with the names (in insertion order), or -1 without a host name.
  int GetHostnames(const char *const **names, int *count) const;

  // The connection through which an incoming call on `socket` is answered:
  // the context's own, the socket's, the sender's from its header, or a new
  // anonymous one; null when none can be made.
  RpcPeer *GetCallBinding(RpcCallContext *context, int socket, uint16_t listen_port);
  // An ONC call that a transport received on `socket` whole (`receive_buffer`,
  // its first six big-endian words the call's xid, message type, RPC
  // version, program, program version and procedure): the call goes to its
  // program with the whole buffer as its message; the reply buffer, the
  // transport's header size, value and work area stay with the call. 0, or
  // -1 for a program this server does not serve. RPC thread only.
  int OncRdmaCall(int socket, const uint8_t *receive_buffer, int32_t receive_length,
                  uint8_t *reply_buffer, int32_t rdma_header_size, uint64_t transport_value,
                  void *rdma_work_area);

  // Wakes the RPC thread sleeping in the loop with an empty frame on the
  // loopback wake-up connection. Any thread.
  void Wakeup();
  // The receive path read an empty frame.
  void ClearWakePending();
  bool wake_pending() const { return wake_pending_.load(std::memory_order_acquire); }

  // Watched sockets (RPC thread only).
  // Watches a new socket; 0, or the error that keeps it from being served
  // (the caller closes it).
  int AddSocket(int socket);
  void WatchRead(int socket);
  void WatchReadOnly(int socket);
  void WatchWrite(int socket);
  void WatchConnect(int socket);
  void ConnectDone(int socket);
  void StopRead(int socket);
  void StopWrite(int socket);
  // Stops watching a socket handle that is no longer ours (not closed here).
  void ForgetGoneSocket(int socket);
  void RemoveSocket(int socket);
  int CloseConnection(int socket, RpcCallContext *context, int error);
  int FindListenIndex(int socket) const;
  const RpcWatchSets &watch_sets() const { return sets_; }

  // Entry of the RPC thread after set-up: the select loop. Returns only
  // after RequestStop.
  void Run();
  void SelectLoop();
  // RPC thread only: a caller waits awake for what this thread does next
  // (a synchronous caller that just got its reply usually calls again at
  // once); the loop polls without sleeping for a short while, and work
  // queued meanwhile needs no wake-up frame.
  void StayAwake();
  // Ends the loop at its next turn (tests and orderly shutdown of a host).
  void RequestStop();
  void SetPollFunction(RpcPollFunction poll_function) { poll_ = poll_function; }
  void SetNonBlockingFunction(RpcNonBlockingFunction function) { set_non_blocking_ = function; }

  // The RPC trace level and log stream live with the log lines of this
  // server's (instance, RPC thread index).
  RpcLogTarget log_target() const { return RpcLogTarget{instance_, thread_index_}; }
  bool TraceAtLeast(int level) const { return RpcTraceAtLeast(log_target(), level); }
  uint16_t trace_level() const { return static_cast<uint16_t>(RpcTraceLevel(log_target())); }
  void set_trace_level(uint16_t level) { SetRpcTraceLevel(log_target(), level); }
  FILE *log_stream() const { return log_stream_; }

  int instance() const { return instance_; }
  int thread_index() const { return thread_index_; }
  bool splice_enabled() const { return splice_enabled_; }
  void DisableSplice() { splice_enabled_ = false; }
  bool ignore_nat_ip() const { return ignore_nat_ip_; }
  int16_t native_family() const { return native_family_; }
  bool IsDualStack() const { return native_family_ == AF_INET6; }
  uint64_t server_id() const { return server_id_; }
  uint64_t auth_id() const { return auth_id_; }
  uint16_t external_port() const { return external_port_; }
  uint16_t reserved_source_port() const { return reserved_source_port_; }
  void set_reserved_source_port(uint16_t port) { reserved_source_port_ = port; }
  int listen_count() const { return listen_count_; }
  int listen_socket(int index) const { return listen_sockets_[index]; }
  uint16_t listen_port(int index) const { return listen_ports_[index]; }
  // Connections accepted from now on by a listener on `port` carry ONC RPC
  // records instead of frames (0: none, the default). The first listener
  // keeps frames: it carries the server's wake-up connection. RPC thread
  // only.
  void SetOncListenPort(uint16_t port) { onc_listen_port_ = port; }
  uint16_t onc_listen_port() const { return onc_listen_port_; }
  // Whether `socket` was accepted on the ONC listening port.
  bool CarriesOncRecords(int socket) const { return onc_sockets_.count(socket) != 0; }
  // What the transport hook learns of the last listen: the hook flag and
  // the port the server advertises.
  uint16_t listener_hook_flag() const { return listener_hook_flag_; }
  uint16_t advertised_port() const { return advertised_port_; }
  bool separate_select_thread() const { return separate_select_thread_; }
  bool server_mode() const { return server_mode_; }
  bool file_server_mode() const { return file_server_mode_; }
  int32_t reply_offload_count() const { return reply_offload_count_; }
  int32_t reply_offload_threshold() const { return reply_offload_threshold_; }
  // The CPU slot that parses or serialises a reply message of `length`
  // bytes: 15 + the next offload index in turn once the message reaches the
  // threshold, else 0 (the RPC thread does it itself).
  int OffloadCpu(size_t length);
  // Whether a message of `length` bytes goes to an offload slot (any
  // thread: the settings do not change after Init).
  bool Offloads(size_t length) const;

  // Local, subnet and external addresses.
  const ServerAddresses &addresses() const { return addresses_; }
  int local_ip_count() const { return addresses_.local_count(); }
  int local_nonloopback_count() const { return local_nonloopback_count_; }
  const IpAddr &local_ip(int index) const { return addresses_.local(index); }
  const char *local_ip_interface(int index) const { return addresses_.interface_name(index); }
  bool honour_subnets() const { return addresses_.honour_subnets(); }
  // Adds an interface address the way the enumeration does (filters and
  // log lines included); exposed for the enumeration's tests.
  void ConsiderInterfaceAddress(const char *name, bool up, const sockaddr *address);

  // Per-peer statistics table.
  int peer_stats_count() const { return peer_stats_count_; }
  int peer_stats_free_head() const { return peer_stats_free_; }
  RpcPeerStatsEntry *peer_stats(int index) { return &peer_stats_[index]; }
  // The row a binding took (1: the shared row), or null for none.
  RpcPeerStatsEntry *binding_stats_row(int row) {
    return row > 0 && row < peer_stats_count_ ? &peer_stats_[row] : nullptr;
  }
  // Takes the head of the free list (0 when empty) / gives an entry back.
  int TakePeerStatsEntry();
  void ReturnPeerStatsEntry(int index);

 private:
  friend bool RunAfterPassingRpcLoop(void (*run)(void *), void *arg);
  int ListenOn(int family, uint16_t port, int kind, int index);
  int BindToEphemeral(int family, uint16_t *port);
  void ReadEnvironment();
  void EnumerateInterfaces();
  void AddExternalAddresses(const char *text);
  void AddHostname(const IpAddr &address, const sockaddr *raw, const char *text);
  void SetUpPeerStats(void *area, size_t size);
  bool SendWakeFrame();
  void ServeReadable(int socket);
  void ServeWritable(int socket);
  void ServeError(int socket);
  void BackOffAfterFailure();
  void DrainWakeFrames(int socket);
  // The loop's turns. The thread serving the loop holds it (loop_held_);
  // the other waits for the turn timer, armed when the loop is passed on and
  // disarmed when the thread that passed it takes it back first.
  struct Handed {
    void (*run)(void *);
    void *arg;
  };
  static void *SecondLoopThread(void *server);
  // Serves the loop whenever it is its turn, until the stop.
  void TakeTurns();
  // Takes the loop when it is free (waiting for the turn timer when `wait`):
  // false when stopped or, without `wait`, held by the other thread.
  bool TakeLoop(bool wait);
  // Lets the loop go and arms the turn timer (at once when stopping).
  void LeaveLoop();
  void ArmTurnTimer(int64_t ns);
  // Runs the loop while holding it: true when stopped (still holding it),
  // false once it passed the loop on and the other thread took it.
  bool ServeLoop();
  // One wait for the sockets and their service.
  void PollAndServe(int timeout_ms);
  // Passes the loop on, runs what was handed, takes the loop back if it is
  // still free: whether it did.
  bool PassLoopAndRun();

  bool splice_enabled_ = true;
  int32_t thread_index_ = 0;
  int32_t instance_ = 0;
  int32_t local_nonloopback_count_ = 0;
  int32_t listen_sockets_[kMaxListenSockets];
  uint16_t listen_ports_[kMaxListenSockets] = {};
  IpAddr listen_address_;  // none: every interface
  int32_t listen_count_ = 0;
  uint16_t onc_listen_port_ = 0;
  // Sockets accepted on the ONC listening port.
  std::unordered_set<int> onc_sockets_;
  uint16_t listener_hook_flag_ = 0;
  uint16_t advertised_port_ = 0;
  std::atomic<bool> wake_pending_{false};
  pthread_mutex_t wake_mutex_;
  int32_t wake_socket_ = -1;
  bool ignore_nat_ip_ = false;
  int16_t native_family_ = AF_INET;
  RpcWatchSets sets_;
  RpcProgramTable programs_;
  ServerAddresses addresses_;
  char hostnames_[kMaxHostnames][kHostnameSlotSize] = {};
  const char *hostname_list_[kMaxHostnames] = {};
  int32_t hostname_count_ = 0;
  bool populate_hostnames_ = false;
  FILE *log_stream_ = nullptr;
  RpcAdminServer *admin_server_ = nullptr;
  SecureServer *secure_server_ = nullptr;
  uint16_t external_port_ = 0;
  uint64_t server_id_ = 0;
  uint64_t auth_id_ = 0;
  uint16_t reserved_source_port_ = 0;
  RpcPeerStatsEntry *peer_stats_ = nullptr;
  int32_t peer_stats_count_ = 0;
  int32_t peer_stats_free_ = 0;
  RpcPeerStatsEntry own_peer_stats_[2] = {};
  bool separate_select_thread_ = false;
  bool server_mode_ = false;
  bool file_server_mode_ = false;
  int32_t reply_offload_count_ = 0;
  int32_t reply_offload_threshold_ = 0;
  int32_t reply_offload_cursor_ = 0;
  std::atomic<bool> stop_requested_{false};
  RpcPollFunction poll_ = nullptr;
  RpcNonBlockingFunction set_non_blocking_ = nullptr;
  int consecutive_failures_ = 0;
  std::atomic<int64_t> awake_until_ns_{0};
  int loop_cpu_ = 0;
  std::mutex loop_mutex_;
  bool loop_held_ = false;  // under loop_mutex_
  // The thread not holding the loop waits for its turn (not running what
  // was handed to it); written under loop_mutex_.
  std::atomic<bool> other_waits_{false};
  int turn_timer_ = -1;
  // Written by the RPC thread only (the second thread starts once).
  bool second_started_ = false;
  pthread_t second_thread_{};
  // Of the thread serving the loop.
  std::vector<Handed> handed_;
  std::vector<pollfd> poll_fds_;
  std::vector<uint32_t> poll_generations_;
  int scan_position_ = 0;
  int64_t now_sec_ = 0;
};

// Process-wide tables indexed by (instance, RPC thread index).
RpcServer *GetRpcServer(int instance, int thread_index);
uint16_t GetFirstListenPort(int instance, int thread_index);
// Sets the first listen port of (instance, thread index) while it is 0.
void RecordFirstListenPort(int instance, int thread_index, uint16_t port);
// Clears it when it is `port` (its server goes).
void ForgetFirstListenPort(int instance, int thread_index, uint16_t port);
// Takes the next value of the binding-epoch counter of (instance, thread
// index), which the slot's server seeds from the time of day at its start.
uint32_t NextBindingEpoch(int instance, int thread_index);
BindingTable *GetBindingTable(int instance, int thread_index);
// Removes a destroyed server from the table (only if it is still there).
void UnpublishRpcServer(RpcServer *server);

// Whether this process's frames use the secure layout.
bool RpcSecureCluster();
// Puts the switch back to what it was before a test's servers started.
void SetRpcSecureClusterForTest(bool on);

void SetRpcServiceName(const char *name);
// A copy of the service name (at most 15 characters).
void GetRpcServiceName(char out[16]);

// CPU slot of RPC thread index 0..3 (1, 24, 25, 26); any other index ends
// the process.
int GetRpcThreadCpu(int thread_index);
// AF_INET6 when an IPv6 stream socket can be created, else AF_INET.
int GetNativeAddressFamily();
void InitSocketLibrary();

}  // namespace tesk
