/*
 * Implements the base class of RPC programs, the table that finds a program by its number, and the
 * two built-in programs for administration and security. The built-in programs forward their calls
 * to handlers held in process-wide atomics, which may be installed while servers run; each has its
 * own fallback when no handler is set. The table publishes entries so that lookups need no lock,
 * but additions must be serialised by the caller.
 */
#include "rpc/programs/rpc_program.h"

#include <unistd.h>

#include <mutex>

#include "common.pb.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

std::atomic<decltype(RpcBuiltinHandlers::admin)> g_admin_handler{nullptr};
std::atomic<decltype(RpcBuiltinHandlers::secure)> g_secure_handler{nullptr};

// Shared by the SecureServer constructor and SecureServerEffectiveUid: whichever runs first reads
// the id, and later changes of it go unnoticed.
std::once_flag g_euid_once;
uint32_t g_euid;

}  // namespace

RpcProgram::RpcProgram(int32_t program_id)
    : program_id_(program_id), cpu_(0), callback_(nullptr) {}

RpcProgram::~RpcProgram() = default;

int RpcProgram::HandleCall(RpcBinding *, RpcCallContext *, uint16_t, int32_t,
                           const uint8_t *) {
  TESK_RPC_ASSERT(false, "0");
  return -1;
}

int RpcProgram::HandleCallWithContext(void *, RpcBinding *, RpcCallContext *,
                                      uint16_t, int32_t, const uint8_t *) {
  TESK_RPC_ASSERT(false, "0");
  return -1;
}

int32_t RpcProgram::GetCpu(uint16_t) const { return cpu(); }

// Frees the entries but not the programs, which the table does not own. Relaxed loads suffice
// because no lookup may still be running.
RpcProgramTable::~RpcProgramTable() {
  for (auto &bucket : buckets_) {
    Entry *entry = bucket.load(std::memory_order_relaxed);
    while (entry) {
      Entry *next = entry->next;
      delete entry;
      entry = next;
    }
  }
}

void RpcProgramTable::Add(RpcProgram *program) {
  // Program 3001 lands in bucket 3001 % 17 = 9, and 4001 in bucket 6.
  auto &bucket = buckets_[BucketOf(program->program_id())];
  // The entry is complete before the one store that publishes it.
  auto *entry = new Entry{bucket.load(std::memory_order_relaxed), program};
  // A plain store, not a compare-and-swap: two additions at once to one bucket could lose an
  // entry. Adding a number again puts the new program in front, so it hides the older one.
  bucket.store(entry, std::memory_order_release);
}

RpcProgram *RpcProgramTable::Find(int32_t program_id) const {
  for (const Entry *entry = buckets_[BucketOf(program_id)].load(std::memory_order_acquire);
       entry; entry = entry->next) {
    // Buckets mix numbers (3001 and 3018 share bucket 9), so the number itself has to be compared.
    if (entry->program->program_id() == program_id) return entry->program;
  }
  return nullptr;
}

// Replaces both handlers, and a null member removes the one installed. The two stores are
// separate, so a reader may briefly see one new and one old.
void SetRpcBuiltinHandlers(const RpcBuiltinHandlers &handlers) {
  g_admin_handler.store(handlers.admin, std::memory_order_release);
  g_secure_handler.store(handlers.secure, std::memory_order_release);
}

RpcBuiltinHandlers GetRpcBuiltinHandlers() {
  RpcBuiltinHandlers handlers;
  handlers.admin = g_admin_handler.load(std::memory_order_acquire);
  handlers.secure = g_secure_handler.load(std::memory_order_acquire);
  return handlers;
}

RpcAdminServer::RpcAdminServer(RpcServer *server)
    : RpcProgram(fs::RpcAdminServerProgramId), server_(server) {}

int RpcAdminServer::HandleCall(RpcBinding *binding, RpcCallContext *context,
                               uint16_t procedure, int32_t request_length,
                               const uint8_t *request) {
  // Loaded once, so the handler tested is the handler called even if another is installed
  // meanwhile.
  auto handler = g_admin_handler.load(std::memory_order_acquire);
  if (!handler)
    return ServeRpcAdminCall(this, binding, context, procedure, request_length, request);
  return handler(server_, binding, context, procedure, request_length, request);
}

SecureServer::SecureServer(RpcServer *server, int instance, int thread_index)
    : RpcProgram(fs::SecureServerProgramId),
      server_(server),
      instance_(instance),
      thread_index_(thread_index) {
  std::call_once(g_euid_once, [] { g_euid = static_cast<uint32_t>(geteuid()); });
}

SecureServer::~SecureServer() = default;

int SecureServer::HandleCall(RpcBinding *binding, RpcCallContext *context,
                             uint16_t procedure, int32_t request_length,
                             const uint8_t *request) {
  auto handler = g_secure_handler.load(std::memory_order_acquire);
  // Never left unanswered: without its handler the call is refused.
  if (!handler) return RpcBinding::ReplyUnknownProcedure(context);
  return handler(server_, instance_, thread_index_, binding, context, procedure,
                 request_length, request);
}

uint32_t SecureServerEffectiveUid() {
  std::call_once(g_euid_once, [] { g_euid = static_cast<uint32_t>(geteuid()); });
  return g_euid;
}

}  // namespace tesk
