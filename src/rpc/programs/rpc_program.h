// rpc/programs: the serving side of a call: programs and the program table,
// received calls handed to a program inline or on its CPU slot, their
// receive contexts and bulk data, calls of the process to its own programs,
// and the library's own programs (the secure server and RPC administration).
// Its headers use rpc/address and rpc/runtime; its implementation also uses
// the connection, binding and server that carry the call.
//
// RPC programs: the server-side handler of one program number, and the table
// of programs an RPC server serves.
#pragma once

#include <atomic>
#include <cstdint>

#include "rpcadminserver.pb.h"

namespace tesk {

class RpcBinding;
class RpcServer;
struct RpcCallContext;

constexpr int32_t kReservedProgramId = 1;

class RpcProgram {
 public:
  // Serves every call of the program instead of the virtual interface.
  using DispatchCallback = int (*)(RpcBinding *binding, RpcCallContext *context,
                                   RpcProgram *program);

  explicit RpcProgram(int32_t program_id);
  virtual ~RpcProgram();
  RpcProgram(const RpcProgram &) = delete;
  RpcProgram &operator=(const RpcProgram &) = delete;

  // Serves one call; a program dispatched through the virtual interface must
  // override it (the base ends the process).
  virtual int HandleCall(RpcBinding *binding, RpcCallContext *context,
                         uint16_t procedure, int32_t request_length,
                         const uint8_t *request);
  // The same for a worker thread with a per-thread context (Java-attached
  // worker threads); the base ends the process.
  virtual int HandleCallWithContext(void *worker_context, RpcBinding *binding,
                                    RpcCallContext *context, uint16_t procedure,
                                    int32_t request_length,
                                    const uint8_t *request);
  // CPU slot on which a call of `procedure` runs.
  virtual int32_t GetCpu(uint16_t procedure) const;
  // Whether calls of `procedure` leave bulk data that did not come inside
  // their frame on the socket until the handler reads it
  // (RpcBinding::GetData) or drops it (RpcBinding::DiscardData). The base
  // reads all data first: RpcBinding::ReceivedData holds it whole.
  virtual bool DataOnDemand(uint16_t /*procedure*/) const { return false; }

  int32_t program_id() const { return program_id_; }
  int32_t cpu() const { return cpu_.load(std::memory_order_relaxed); }
  void set_cpu(int32_t cpu) { cpu_.store(cpu, std::memory_order_relaxed); }
  DispatchCallback dispatch_callback() const {
    return callback_.load(std::memory_order_acquire);
  }
  void set_dispatch_callback(DispatchCallback callback) {
    callback_.store(callback, std::memory_order_release);
  }

 private:
  int32_t program_id_;
  // One program object may be registered with several servers from
  // several threads; the last registration's CPU slot stays.
  std::atomic<int32_t> cpu_;
  std::atomic<DispatchCallback> callback_;
};

// Programs of one server: 17 buckets keyed by program number, newest first.
// Registration is serialised by the caller (the server's wake mutex);
// lookups run without a lock on the server's own thread.
class RpcProgramTable {
 public:
  static constexpr uint32_t kBuckets = 17;

  RpcProgramTable() = default;
  ~RpcProgramTable();
  RpcProgramTable(const RpcProgramTable &) = delete;
  RpcProgramTable &operator=(const RpcProgramTable &) = delete;

  void Add(RpcProgram *program);
  RpcProgram *Find(int32_t program_id) const;

 private:
  struct Entry {
    Entry *next;
    RpcProgram *program;
  };
  static uint32_t BucketOf(int32_t program_id) {
    return static_cast<uint32_t>(program_id) % kBuckets;
  }
  std::atomic<Entry *> buckets_[kBuckets] = {};
};

// Handlers of the built-in programs, installed by the code that serves their
// procedures. Without one the call is left unanswered and -1 returned.
struct RpcBuiltinHandlers {
  int (*admin)(RpcServer *server, RpcBinding *binding, RpcCallContext *context,
               uint16_t procedure, int32_t request_length,
               const uint8_t *request) = nullptr;
  int (*secure)(RpcServer *server, int instance, int thread_index,
                RpcBinding *binding, RpcCallContext *context,
                uint16_t procedure, int32_t request_length,
                const uint8_t *request) = nullptr;
};
void SetRpcBuiltinHandlers(const RpcBuiltinHandlers &handlers);
RpcBuiltinHandlers GetRpcBuiltinHandlers();

// Program 3001: RPC administration of one server.
class RpcAdminServer : public RpcProgram {
 public:
  explicit RpcAdminServer(RpcServer *server);
  ~RpcAdminServer() override;
  int HandleCall(RpcBinding *binding, RpcCallContext *context,
                 uint16_t procedure, int32_t request_length,
                 const uint8_t *request) override;
  RpcServer *server() const { return server_; }
  fs::QueryBindingsResponse &reply() { return reply_; }

  // The connection listing kept for continuations (RPC CPU only).
  bool query_in_progress = false;
  bool results_held = false;
  // Holds the listing until a timer of the calling RPC CPU drops it (and
  // both flags) `delay_ms` from now.
  void HoldResults(uint64_t delay_ms);

 private:
  struct HoldTimer;
  static void DropHeldResults(void *data, int32_t);

  fs::QueryBindingsResponse reply_;
  RpcServer *server_;
  HoldTimer *hold_timer_ = nullptr;  // armed while results are held
};

// Serves one call of program 3001 (the built-in administration handler).
int ServeRpcAdminCall(RpcAdminServer *admin, RpcBinding *binding, RpcCallContext *context,
                      uint16_t procedure, int32_t request_length, const uint8_t *request);

// Program 4001: authentication and ticket refresh of peers.
class SecureServer : public RpcProgram {
 public:
  SecureServer(RpcServer *server, int instance, int thread_index);
  ~SecureServer() override;
  int HandleCall(RpcBinding *binding, RpcCallContext *context,
                 uint16_t procedure, int32_t request_length,
                 const uint8_t *request) override;
  RpcServer *server() const { return server_; }
  int instance() const { return instance_; }
  int thread_index() const { return thread_index_; }

 private:
  RpcServer *server_;
  int32_t instance_;
  int32_t thread_index_;
};

// The process's effective user id, read when the first SecureServer is
// constructed and kept for the life of the process.
uint32_t SecureServerEffectiveUid();

}  // namespace tesk
