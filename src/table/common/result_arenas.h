// Result arenas: the arenas that hold the rows a get returns, chained
// through the arena's own link and handed to the caller as one chain. The
// chain's owner (a get or a multi-tablet get) adds arenas from several
// threads; the caller frees the whole chain with apiCommonFreeArenas.
#pragma once

#include <mutex>

namespace tesk {

class Arena;

struct ArenaChain {
  enum class Kind { kGet, kMultiTabletGet };
  explicit ArenaChain(Kind kind) : kind(kind) {}
  const Kind kind;
  std::mutex mutex;      // guards head
  Arena *head = nullptr;  // the arena made last
};

// A new arena linked at the head of `owner`'s chain, counted by the
// owner's kind in the client counters.
Arena *getNewArena(ArenaChain *owner);
// Releases and deletes every arena of the chain from `head` (null: none).
void apiCommonFreeArenas(Arena *head);

}  // namespace tesk
