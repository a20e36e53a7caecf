// A sequence-numbered slot per container hash: readers copy the slot and
// take it only when the sequence did not move while they read.
#include "cidcache/hit_table.h"

namespace tesk {

// Fresh slots hold null bindings, so Find misses until something is published. The slot count must
// not be 0, since SlotOf takes a remainder by it.
CidHitTable::CidHitTable(uint32_t slots) : count_(slots), slots_(new Slot[slots]) {}

// Containers with equal remainders share a slot and the later one replaces the earlier: with 1024
// slots, 5 and 1029 collide.
void CidHitTable::Publish(const Record &record) {
  Slot &slot = SlotOf(record.cid);
  const uint32_t seq = slot.seq.load(std::memory_order_relaxed);
  // The odd number marks the slot as being filled. The fence after it keeps the field stores from
  // being seen without it, which would let a reader accept a mix of two records.
  slot.seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.cid.store(record.cid, std::memory_order_relaxed);
  slot.validUntil.store(record.validUntil, std::memory_order_relaxed);
  slot.settings.store(record.settings, std::memory_order_relaxed);
  slot.generation.store(record.generation, std::memory_order_relaxed);
  slot.read.store(record.read, std::memory_order_relaxed);
  slot.update.store(record.update, std::memory_order_relaxed);
  slot.entry.store(record.entry, std::memory_order_relaxed);
  slot.readRow.store(record.readRow, std::memory_order_relaxed);
  slot.updateRow.store(record.updateRow, std::memory_order_relaxed);
  // Even again, and stored with release order so that a reader who loads this number also sees the
  // fields written before it.
  slot.seq.store(seq + 2, std::memory_order_release);
}

bool CidHitTable::Find(uint32_t cid, bool isUpd, uint64_t generation, uint32_t now,
                       uint64_t settings, RpcBinding **binding, int *row,
                       int32_t *entry) const {
  const Slot &slot = SlotOf(cid);
  const uint32_t before = slot.seq.load(std::memory_order_acquire);
  if (before & 1) return false;
  // The expiry second itself still counts: validUntil 100 matches at now 100 and fails at 101.
  const bool same = slot.cid.load(std::memory_order_relaxed) == cid &&
                    slot.generation.load(std::memory_order_relaxed) == generation &&
                    slot.settings.load(std::memory_order_relaxed) == settings &&
                    !(slot.validUntil.load(std::memory_order_relaxed) < now);
  RpcBinding *found = isUpd ? slot.update.load(std::memory_order_relaxed)
                            : slot.read.load(std::memory_order_relaxed);
  const int foundRow = isUpd ? slot.updateRow.load(std::memory_order_relaxed)
                             : slot.readRow.load(std::memory_order_relaxed);
  const int32_t foundEntry = slot.entry.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  // A moved sequence means the copied fields may come from different records. The outputs are
  // written after this test, so a miss leaves them untouched.
  if (slot.seq.load(std::memory_order_relaxed) != before || !same || !found) return false;
  *binding = found;
  *row = foundRow;
  *entry = foundEntry;
  return true;
}

}  // namespace tesk
