#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/session_keys.h"
#include "rpc/runtime/caller_slot.h"

namespace tesk {
namespace {

fs::Key MakeKey(char fill) {
  fs::Key key;
  key.set_key(std::string(kSessionKeySize, fill));
  return key;
}

// A session with a current and a superseded key and a proposed next one.
SessionKeySlots RotatedSession() {
  SessionKeySlots slots;
  EXPECT_TRUE(slots.SetCurrent(MakeKey('a')));
  EXPECT_TRUE(slots.SetCurrent(MakeKey('b')));
  EXPECT_TRUE(slots.AdoptNext(MakeKey('c'), 0));
  return slots;
}

TEST(RetiredSessionKeysTest, EndedSessionLeavesTheBindingWithNoKey) {
  SessionKeySlots slots = RotatedSession();
  fs::Key *keys[3];
  ASSERT_TRUE(slots.Release(keys));
  ASSERT_NE(keys[0], nullptr);
  EXPECT_EQ(keys[0]->key(), std::string(kSessionKeySize, 'b'));
  EXPECT_EQ(keys[1], nullptr);
  ASSERT_NE(keys[2], nullptr);
  EXPECT_EQ(keys[2]->key(), std::string(kSessionKeySize, 'a'));
  for (fs::Key *key : keys) delete key;
  EXPECT_EQ(slots.Current(), nullptr);
  EXPECT_EQ(slots.Next(), nullptr);
  EXPECT_EQ(slots.Superseded(), nullptr);
  EXPECT_EQ(slots.RotationCounter(), 0u);
  EXPECT_FALSE(slots.Release(keys));
}

// Keys retired at tick 20,000 live until the first scan at tick 29,000 or
// later, oldest first, and their holders go back to the slot's slab.
TEST(RetiredSessionKeysTest, KeptFor9000TicksThenFreedOldestFirst) {
  BindingTable table(0, 3);
  SessionKeySlots first = RotatedSession();
  SessionKeySlots second = RotatedSession();
  SessionKeySlots none;
  table.RetireSessionKeys(&first, 20000);
  table.RetireSessionKeys(&none, 20005);  // a session without keys leaves nothing
  table.RetireSessionKeys(&second, 20010);
  EXPECT_EQ(first.Current(), nullptr);
  ASSERT_EQ(table.retired_key_sets(), 2u);
  Slab<SessionKeyHolder> *slab = BindingSlabFamily<SessionKeyHolder>(3).slab(0);
  ASSERT_NE(slab, nullptr);
  EXPECT_EQ(slab->active_count(), 2);

  struct Step {
    int64_t tick;
    size_t left;
  };
  const Step steps[] = {{20000, 2}, {28999, 2}, {29000, 1}, {29009, 1}, {29010, 0}, {40000, 0}};
  for (const Step &step : steps) {
    table.FreeRetiredKeys(step.tick);
    EXPECT_EQ(table.retired_key_sets(), step.left) << "tick " << step.tick;
  }
  EXPECT_EQ(slab->active_count(), 0);
  EXPECT_EQ(slab->free_count(), 2);
}

// A binding's last connection may be closed on a thread of another
// instance (a server tearing down after its loop): the holder still comes
// from the slab of the table's own instance and goes back to it, never to
// the calling thread's, whose owner may be using it meanwhile.
TEST(RetiredSessionKeysTest, HoldersComeFromTheSlabOfTheTablesInstance) {
  const int instance = 5;
  const int caller = CurrentCallerSlot().instance;
  ASSERT_NE(caller, instance);
  SlabArray<SessionKeyHolder> &family = BindingSlabFamily<SessionKeyHolder>(2);
  // Elements in use and kept free (other tests may have used the slabs).
  const auto counts = [&](int of) {
    Slab<SessionKeyHolder> *slab = family.slab(of);
    return slab == nullptr ? std::make_pair(0, 0)
                           : std::make_pair(slab->active_count(), slab->free_count());
  };
  const auto [active, free] = counts(instance);
  const auto callers = counts(caller);
  BindingTable table(instance, 2);
  SessionKeySlots slots = RotatedSession();
  table.RetireSessionKeys(&slots, 20000);
  EXPECT_EQ(counts(instance).first, active + 1);
  EXPECT_EQ(counts(caller), callers);
  table.FreeRetiredKeys(29000);
  EXPECT_EQ(counts(instance).first, active);
  // The holder went back to the free list it came from (or started it).
  EXPECT_EQ(counts(instance).second, std::max(free, 1));
  EXPECT_EQ(counts(caller), callers);
}

// Ticks are kept in 32 bits: the grace period holds across their wrap, and
// a clock that steps back frees nothing early.
TEST(RetiredSessionKeysTest, GracePeriodHoldsAcrossTickWrapAndClockStepBack) {
  BindingTable table(0, 3);
  SessionKeySlots slots = RotatedSession();
  const int64_t retired = (int64_t{1} << 32) - 100;
  table.RetireSessionKeys(&slots, retired);
  table.FreeRetiredKeys(retired - 50000);
  table.FreeRetiredKeys(retired + 8999);
  EXPECT_EQ(table.retired_key_sets(), 1u);
  table.FreeRetiredKeys(retired + 9000);
  EXPECT_EQ(table.retired_key_sets(), 0u);
}

}  // namespace
}  // namespace tesk
