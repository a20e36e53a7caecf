/*
 * Sets up and tears down the RPC server of a slot (instance and thread index) and keeps the
 * process-wide tables through which other threads find a slot's server, first listen port, binding
 * epoch and binding table. Init publishes the server, gathers its addresses, seeds the epoch and
 * registers the admin and secure programs. The destructor withdraws the server, port and
 * addresses, each only while the entry still matches its own, so that what a later server put
 * there stays. The tables are read through atomics without a lock; the wake mutex covers program
 * registration and the stop request.
 */
#include "rpc/server/rpc_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock_lease.h"
#include "platform/uuid.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/caller_slot.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "security/security.h"

namespace tesk {

namespace {

struct ServerTables {
  std::atomic<RpcServer *> server[MAX_INSTANCES][MAX_RPC_THREADS_PER_INSTANCE];
  std::atomic<uint16_t> first_listen_port[MAX_INSTANCES][MAX_RPC_THREADS_PER_INSTANCE];
  std::atomic<uint32_t> binding_epoch[MAX_INSTANCES][MAX_RPC_THREADS_PER_INSTANCE];
  std::atomic<BindingTable *> binding_table[MAX_INSTANCES][MAX_RPC_THREADS_PER_INSTANCE];
};
ServerTables g_tables;

RpcInstanceStats g_instance_stats[MAX_INSTANCES];
std::atomic<bool> g_secure_cluster{false};
std::atomic<int32_t> g_init_calls{0};

pthread_mutex_t g_service_name_mutex = PTHREAD_MUTEX_INITIALIZER;
char g_service_name[16];

CallerSlot DispatcherCallerSlot() {
  CallerSlot caller;
  caller.cpu = DispatchGetCpuAndInstance(&caller.instance);
  return caller;
}

}  // namespace

RpcInstanceStats &GetRpcInstanceStats(int instance) { return g_instance_stats[instance]; }

// Both settings must be positive, and a length equal to the threshold counts: with 4096, a length
// of 4095 is not offloaded and 4096 is.
bool RpcServer::Offloads(size_t length) const {
  return reply_offload_count_ > 0 && reply_offload_threshold_ > 0 &&
         length >= static_cast<size_t>(reply_offload_threshold_);
}

// A result of 0 means no offload. Otherwise the cursor advances before use and wraps: with a count
// of 3 and the cursor at 2, it becomes 0 and the result is kFirstOffloadCpu.
int RpcServer::OffloadCpu(size_t length) {
  if (!Offloads(length)) return 0;
  reply_offload_cursor_ = (reply_offload_cursor_ + 1) % reply_offload_count_;
  return kFirstOffloadCpu + reply_offload_cursor_;
}

// Null while the slot has no server. The acquire load pairs with the release store in Init. Both
// indices address the table unchecked, so the caller must keep them in range.
RpcServer *GetRpcServer(int instance, int thread_index) {
  return g_tables.server[instance][thread_index].load(std::memory_order_acquire);
}

uint16_t GetFirstListenPort(int instance, int thread_index) {
  return g_tables.first_listen_port[instance][thread_index].load(std::memory_order_relaxed);
}

// The exchange succeeds only from 0, so the first port recorded for a slot stays until
// ForgetFirstListenPort is called with that same port.
void RecordFirstListenPort(int instance, int thread_index, uint16_t port) {
  uint16_t unset = 0;
  g_tables.first_listen_port[instance][thread_index].compare_exchange_strong(
      unset, port, std::memory_order_relaxed);
}

void ForgetFirstListenPort(int instance, int thread_index, uint16_t port) {
  g_tables.first_listen_port[instance][thread_index].compare_exchange_strong(
      port, 0, std::memory_order_relaxed);
}

uint32_t NextBindingEpoch(int instance, int thread_index) {
  return g_tables.binding_epoch[instance][thread_index].fetch_add(1, std::memory_order_relaxed) + 1;
}

BindingTable *GetBindingTable(int instance, int thread_index) {
  return g_tables.binding_table[instance][thread_index].load(std::memory_order_acquire);
}

void UnpublishRpcServer(RpcServer *server) {
  RpcServer *expected = server;
  g_tables.server[server->instance()][server->thread_index()].compare_exchange_strong(
      expected, nullptr, std::memory_order_acq_rel);
}

bool RpcSecureCluster() { return g_secure_cluster.load(std::memory_order_relaxed); }

void SetRpcSecureClusterForTest(bool on) { g_secure_cluster.store(on, std::memory_order_relaxed); }

void SetRpcServiceName(const char *name) {
  if (!name) return;
  pthread_mutex_lock(&g_service_name_mutex);
  // Names beyond 15 characters are cut. The zero stored next is needed because strncpy writes none
  // when the source fills the limit.
  strncpy(g_service_name, name, sizeof g_service_name - 1);
  g_service_name[sizeof g_service_name - 1] = '\0';
  pthread_mutex_unlock(&g_service_name_mutex);
}

void GetRpcServiceName(char out[16]) {
  pthread_mutex_lock(&g_service_name_mutex);
  memcpy(out, g_service_name, sizeof g_service_name);
  pthread_mutex_unlock(&g_service_name_mutex);
}

int GetRpcThreadCpu(int thread_index) {
  if (thread_index < 0 || thread_index >= MAX_RPC_THREADS_PER_INSTANCE) abort();
  return RpcCpuOfThreadIndex(thread_index);
}

int GetNativeAddressFamily() {
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return AF_INET;
  close(probe);
  return AF_INET6;
}

void InitSocketLibrary() {
  // POSIX sockets need no start (Winsock would be started here, once).
}

RpcServer::RpcServer() : RpcProgram(kReservedProgramId) {
  for (auto &socket : listen_sockets_) socket = -1;
  pthread_mutex_init(&wake_mutex_, nullptr);
}

RpcServer::~RpcServer() {
  for (int i = 0; i < listen_count_; ++i) {
    if (listen_sockets_[i] >= 0) close(listen_sockets_[i]);
  }
  if (wake_socket_ >= 0) close(wake_socket_);
  // A later server of this slot listens elsewhere: bindings made then must
  // not name the port of this one.
  if (listen_count_ > 0) ForgetFirstListenPort(instance_, thread_index_, listen_ports_[0]);
  UnpublishRpcServer(this);
  if (FindServerAddresses(instance_, thread_index_) == &addresses_) {
    PublishServerAddresses(instance_, thread_index_, nullptr);
  }
  delete admin_server_;
  delete secure_server_;
  pthread_mutex_destroy(&wake_mutex_);
}

void RpcServer::Init(const RpcServerInitParams &params) {
  g_init_calls.fetch_add(1, std::memory_order_relaxed);
  set_dispatch_callback(UnrecognizedProgram);
  instance_ = params.instance;
  thread_index_ = params.thread_index;
  log_stream_ = params.log_stream ? params.log_stream : stderr;
  separate_select_thread_ = params.separate_select_thread;
  populate_hostnames_ = params.populate_hostnames;
  server_mode_ = params.server_mode;
  file_server_mode_ = params.file_server_mode;
  reply_offload_count_ = params.reply_offload_count;
  reply_offload_threshold_ = params.reply_offload_threshold;
  if (params.slot_key) DispatchUseSlotKey(params.slot_key);

  TESK_RPC_ASSERT(instance_ >= 0 && instance_ < MAX_INSTANCES, "iid <= MAX_INSTANCES");
  TESK_RPC_ASSERT(thread_index_ >= 0 && thread_index_ < MAX_RPC_THREADS_PER_INSTANCE,
                  "rsIdx <= MAX_RPC_THREADS_PER_INSTANCE");
  g_tables.server[instance_][thread_index_].store(this, std::memory_order_release);
  SetRpcLogStream(log_target(), log_stream_);
  // Log lines of the dispatcher's threads find their server through it.
  SetCallerSlotSource(DispatcherCallerSlot);

  const RpcCallLayer &layer = GetRpcCallLayer();
  // The binding table belongs to the slot, not to the server: one left by an earlier server is
  // used again, and the destructor does not free it.
  if (!GetBindingTable(instance_, thread_index_) && layer.create_binding_table) {
    g_tables.binding_table[instance_][thread_index_].store(
        layer.create_binding_table(instance_, thread_index_), std::memory_order_release);
  }

  wake_pending_.store(false, std::memory_order_relaxed);
  hostname_count_ = 0;
  reserved_source_port_ = 0;
  SetUpPeerStats(params.peer_stats_area, params.peer_stats_size);

  addresses_.Clear();
  addresses_.SetLog(log_target());
  local_nonloopback_count_ = 0;
  if (params.server_id) {
    server_id_ = auth_id_ = params.server_id;
  } else {
    server_id_ = GenerateRandomId64();
    // Clears the top byte and keeps 56 bits: 0xAB00000000000001 gives 1. An id given by the caller
    // is used whole for both.
    auth_id_ = server_id_ & 0x00ffffffffffffffULL;
  }

  ReadEnvironment();
  g_secure_cluster.store(params.cluster_name && fs::Security::GetSecurityInstance()->DataSecurityOn(
                                                    params.cluster_name),
                         std::memory_order_relaxed);

  native_family_ = static_cast<int16_t>(GetNativeAddressFamily());
  RPC_LOG_TO(log_target(), 3, "RpcServer: Native IP address family supported: %s\n",
             IsDualStack() ? "IPv6/IPv4" : "IPv4-Only");
  EnumerateInterfaces();
  AddExternalAddresses(getenv("TESK_EXTERNAL"));
  PublishServerAddresses(instance_, thread_index_, &addresses_);

  // The slot's binding epochs go on from the time of day (seconds x 100 +
  // microseconds, 32 bits), so that a process started anew does not
  // repeat the epochs of the last.
  const int64_t now_us = LeasedRealtimeNanos() / 1000;
  // For example, 1,700,000,000 s and 250,000 us give 170,000,250,000, which the cast reduces
  // modulo 2^32 to 2,496,525,456; the next NextBindingEpoch returns one more.
  g_tables.binding_epoch[instance_][thread_index_].store(
      static_cast<uint32_t>((now_us / 1000000) * 100 + now_us % 1000000),
      std::memory_order_relaxed);

  const int cpu = GetRpcThreadCpu(thread_index_);
  admin_server_ = new RpcAdminServer(this);
  RegisterProgram(admin_server_, cpu);
  secure_server_ = new SecureServer(this, instance_, thread_index_);
  RegisterProgram(secure_server_, cpu);
}

void RpcServer::SetUpPeerStats(void *area, size_t size) {
  // An area too small for one entry counts as none. Otherwise as many whole entries as fit are
  // constructed in place, and the memory stays the caller's: the destructor does not free it.
  if (area && size >= sizeof(RpcPeerStatsEntry)) {
    peer_stats_count_ = static_cast<int32_t>(size / sizeof(RpcPeerStatsEntry));
    peer_stats_ = static_cast<RpcPeerStatsEntry *>(area);
    for (int i = 0; i < peer_stats_count_; ++i) new (&peer_stats_[i]) RpcPeerStatsEntry{};
  } else {
    for (auto &entry : own_peer_stats_) entry = RpcPeerStatsEntry{};
    peer_stats_ = own_peer_stats_;
    peer_stats_count_ = 2;
  }
  // Entries 0 and 1 are never put on the free list, which lets index 0 mark its end. With 5
  // entries the list runs 2, 3, 4, 0; with the server's own 2 entries it is empty.
  for (int i = 2; i < peer_stats_count_; ++i) {
    peer_stats_[i].counter_or_link = i + 1 < peer_stats_count_ ? i + 1 : 0;
  }
  peer_stats_free_ = peer_stats_count_ >= 3 ? 2 : 0;
}

// Returns 0 when the list is empty. While an entry is free, counter_or_link holds the next free
// index, so it is zeroed before the entry is handed out.
int RpcServer::TakePeerStatsEntry() {
  const int index = peer_stats_free_;
  if (index) {
    peer_stats_free_ = peer_stats_[index].counter_or_link;
    peer_stats_[index].counter_or_link = 0;
  }
  return index;
}

// The entry goes to the front and is the next one taken. Indices below 2 are ignored, so giving
// back the 0 of an empty list does nothing. Return a taken index once: a second return straight
// after would link the entry to itself.
void RpcServer::ReturnPeerStatsEntry(int index) {
  if (index < 2 || index >= peer_stats_count_) return;
  peer_stats_[index] = RpcPeerStatsEntry{};
  peer_stats_[index].counter_or_link = peer_stats_free_;
  peer_stats_free_ = index;
}

bool RpcServer::RegisterProgram(RpcProgram *program, int cpu) {
  TESK_RPC_ASSERT(program->program_id() != kReservedProgramId,
                  "programId != ReservedProgramId");
  // Set before the program joins programs_, so that whoever finds it there under the mutex sees
  // its CPU.
  program->set_cpu(cpu);
  pthread_mutex_lock(&wake_mutex_);
  programs_.Add(program);
  pthread_mutex_unlock(&wake_mutex_);
  return true;
}

int RpcServer::GetHostnames(const char *const **names, int *count) const {
  if (hostname_count_ == 0) return -1;
  *names = hostname_list_;
  *count = hostname_count_;
  return 0;
}

void RpcServer::RequestStop() {
  // Under the wake mutex: the loop, once it sees the request, takes the
  // mutex before the server goes, so the stopper is done with it by then.
  pthread_mutex_lock(&wake_mutex_);
  // Stored before the frame is sent, so that a loop woken by it finds the request.
  stop_requested_.store(true);
  // With a wake-up already pending no second frame is sent. If sending fails the mark is taken
  // back, or a later request would count on a frame that never left.
  if (!wake_pending_.load()) {
    wake_pending_.store(true);
    if (!SendWakeFrame()) wake_pending_.store(false);
  }
  pthread_mutex_unlock(&wake_mutex_);
}

}  // namespace tesk
