// The receive context of one incoming call, and its pools: one per
// (instance, RPC slot), shared by the RPC thread that receives and the
// threads that release contexts, so each pool has a mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/address/ip_addr.h"
#include "rpc/runtime/dispatch.h"
#include "rpcheader.pb.h"
#include "security.pb.h"

namespace tesk {

class RpcBinding;
class RpcPeer;
class RpcProgram;

constexpr size_t kInlineDataBytes = 1536;
constexpr size_t kInlineRequestBytes = 256;
constexpr int kCallContextInstances = 32;
constexpr int kCallContextSlots = 4;

// Flags of a receive context besides kFree.
constexpr uint32_t kContextChallengeResponse = 0x02;  // program 4001, procedure 1
constexpr uint32_t kContextSecureCall = 0x08;         // the frame's secure-call bit
constexpr uint32_t kContextCredentials = 0x10;        // `credentials` holds the caller's
constexpr uint32_t kContextMayImpersonate = 0x20;     // the caller may act for others
constexpr uint32_t kContextKeyOnBinding = 0x40;       // opened with a key the binding holds
constexpr uint32_t kContextSecureLayout = 0x80;       // the connection frames securely
constexpr uint32_t kContextBindingFlag = 0x100;       // the binding flag of the caller's ticket
constexpr uint32_t kContextIdListsOnly = 0x200;       // acting for others: its id lists only

struct RpcCallContext {
  enum State : int32_t {
    Idle = 0,
    MessageComplete = 4,
    WaitingForDataRead = 12,
    InitiatedDataRead = 13,
    DroppingData = 22,
    CallFailed = 24,
    DataMovedByTransport = 28,
  };
  static constexpr uint32_t kFree = 0x1;

  // Takes a context from the pool of (instance, rpc_slot), or makes one.
  static RpcCallContext *Acquire(int instance, int rpc_slot);
  // Gives the context back to its pool, freeing its heap buffers and ticket.
  static void Release(RpcCallContext *context);

  // The data buffer: inline up to 1536 bytes, else on the heap.
  void SetDataBuffer(size_t size);
  // Takes over `buffer` (from malloc) as the data buffer.
  void AdoptDataBuffer(uint8_t *buffer);
  // The request buffer: inline up to 256 bytes, else on the heap.
  void SetRequestBuffer(size_t size);
  bool is_free() const { return (flags & kFree) != 0; }
  // The work-item callback that serves the call queued to its program's
  // CPU slot (`program`, `procedure`, on the call's binding).
  static void DispatchToProgram(void *context, int32_t);
  void Record(int line, const char *file) {
    source_line = line;
    source_file = file;
  }

  // Pool links.
  RpcCallContext *next_in_use = nullptr;
  RpcCallContext *prev_in_use = nullptr;
  RpcCallContext *next_free = nullptr;
  uint32_t flags = 0;
  uint8_t instance = 0;
  int32_t rpc_slot = 0;

  // The program and procedure the call went to, and the work item that
  // queues it to the program's CPU slot.
  RpcProgram *program = nullptr;
  uint16_t procedure = 0;
  WorkItemHeader work_item{};

  // Receive state (owned by the receive path).
  State state = Idle;
  int32_t socket = -1;
  RpcPeer *connection = nullptr;
  // The binding the call arrived on, and its epoch then: a reply goes out
  // only while the binding is in that epoch. Bindings are never freed (a
  // retired one is used again under a new epoch), so the pointer stays
  // good after the connection went.
  RpcBinding *binding = nullptr;
  uint32_t binding_epoch = 0;
  RpcBinding *local_binding = nullptr;  // a local call: the caller's binding
  uint32_t received = 0;
  uint32_t expected = 1;
  // Bulk data still on the socket (state WaitingForDataRead).
  uint64_t data_pending = 0;
  IpAddr client_address;
  IpAddr local_address;
  int64_t arrival_ms = 0;  // when the request was read (binding-layer clock)

  uint8_t *data = nullptr;
  bool data_on_heap = false;
  uint8_t *request = nullptr;
  bool request_on_heap = false;
  fs::Ticket *ticket = nullptr;
  // Key type of the ticket the call came under (carried in its frame, else
  // the one its connection authenticated with): 3 (ClusterKey) for a call
  // from another cluster; 0 without a ticket.
  uint8_t origin = 0;
  fs::RpcHeader header;
  fs::CredentialsMsg credentials;

  // An ONC call a transport handed over (RpcServer::OncRdmaCall): where
  // the transport wants the reply.
  struct OncTransportCall {
    uint8_t *reply_buffer = nullptr;
    int32_t header_size = 0;
    uint64_t value = 0;
    void *work_area = nullptr;
  } onc;

  int32_t source_line = 0;
  const char *source_file = nullptr;

  uint8_t inline_data[kInlineDataBytes];
  uint8_t inline_request[kInlineRequestBytes];

 private:
  void FreeBuffers();
};

struct CallContextPoolStats {
  int32_t in_use = 0;
  int32_t free = 0;
  size_t context_size = sizeof(RpcCallContext);
};
CallContextPoolStats GetCallContextPoolStats(int instance, int rpc_slot);

// Visits the contexts in use of (instance, rpc_slot), oldest first, under
// the pool's mutex, until `visit` returns false.
void ForEachCallContextInUse(int instance, int rpc_slot,
                             bool (*visit)(const RpcCallContext &context, void *user), void *user);

// Destroys every free pooled context of every pool; after each instance
// writes "RpcCallContext Shrink: Released memory %llu avail\n" with the
// running total. Returns the total.
unsigned long long ShrinkCallContexts();

}  // namespace tesk
