#include "table/common/result_arenas.h"

#include "platform/arena.h"
#include "platform/client_counters.h"
#include "platform/trace.h"

namespace tesk {

Arena *getNewArena(ArenaChain *owner) {
  auto *arena = new Arena(TagMisc);
  TESK_TRACE(ApiCommon, Debug, "getNewArena addr: %p", static_cast<void *>(arena));
  {
    std::lock_guard<std::mutex> lock(owner->mutex);
    arena->set_next(owner->head);
    owner->head = arena;
  }
  ClientCounters &counters = GetClientCounters();
  if (owner->kind == ArenaChain::Kind::kGet) {
    counters.getArenas.fetch_add(1);
  } else {
    counters.multiGetArenas.fetch_add(1);
  }
  return arena;
}

void apiCommonFreeArenas(Arena *head) {
  while (head != nullptr) {
    TESK_TRACE(ApiCommon, Debug, "-- FreeArenas -- delete addr: %p", static_cast<void *>(head));
    Arena *next = head->next();
    head->Release();
    delete head;
    GetClientCounters().arenasFreed.fetch_add(1);
    head = next;
  }
}

}  // namespace tesk
