#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"

namespace tesk {

void BindingTable::RetireSessionKeys(SessionKeySlots *keys, int64_t now_tick) {
  fs::Key *released[3];
  if (!keys->Release(released)) return;
  // The holder comes from the slab of the table's own instance, whichever
  // thread closed the last connection: another instance's slab belongs to
  // a thread that may be using it at the same time.
  Slab<SessionKeyHolder> *slab = SessionKeyHolderSlab(slot_, instance_);
  SessionKeyHolder *holder = slab->Alloc();
  for (int i = 0; i < 3; ++i) holder->keys[i] = released[i];
  holder->retired_tick = static_cast<uint32_t>(now_tick);
  retired_keys_.push_back({holder, slab});
}

void BindingTable::FreeRetiredKeys(int64_t now_tick) {
  // Ticks compare modulo 2^32, as the holder keeps 32 bits of them; a
  // clock that stepped back frees nothing early.
  const uint32_t now = static_cast<uint32_t>(now_tick);
  while (!retired_keys_.empty() &&
         static_cast<int32_t>(now - retired_keys_.front().holder->retired_tick) >=
             static_cast<int32_t>(kRetiredKeyTicks)) {
    RetiredKeys retired = retired_keys_.front();
    retired_keys_.pop_front();
    for (fs::Key *&key : retired.holder->keys) {
      delete key;
      key = nullptr;
    }
    retired.slab->Free(retired.holder);
  }
}

}  // namespace tesk
