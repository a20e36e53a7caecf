/*
 * Pairs each submission with its completion through one map keyed by the request's address. Noting
 * a request writes or clears its entry; completing it takes the entry out, then calls back in
 * place or sends a small heap record through the dispatcher. The mutex guards only the map and is
 * not held while a callback runs.
 */
#include "fs/client/completion_slots.h"

#include <mutex>
#include <unordered_map>

#include "fs/client/rpc_event_queue.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

std::mutex g_mutex;
std::unordered_map<const AsyncFileServerRequest *, int> g_slots;

// A completion on its way to another slot.
struct SlotHop {
  WorkItemHeader item{};
  AsyncFileServerRequest *request = nullptr;
  static void Run(void *data, int32_t result) {
    auto *hop = static_cast<SlotHop *>(data);
    AsyncFileServerRequest *request = hop->request;
    delete hop;
    request->callback(request->userData, result);
  }
};

}  // namespace

void NoteSubmittingSlot(const AsyncFileServerRequest *request) {
  const int cpu = DispatchGetCpu();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Slot 0 is stored as a missing entry, so the erase also drops a slot left over from an earlier
  // request at the same address.
  if (cpu == 0) {
    g_slots.erase(request);
  } else {
    g_slots[request] = cpu;
  }
}

int CompleteOnSubmittingSlot(AsyncFileServerRequest *request) {
  int cpu = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_slots.find(request);
    if (found != g_slots.end()) {
      cpu = found->second;
      g_slots.erase(found);
    }
  }
  if (cpu == 0 || cpu == DispatchGetCpu())
    return request->callback(request->userData, request->result);
  auto *hop = new SlotHop;
  hop->request = request;
  DispatchToCpu(cpu, SlotHop::Run, hop, request->result, 0, &hop->item);
  return 0;
}

}  // namespace tesk
