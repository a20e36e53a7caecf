#include "rpc/runtime/slab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/binding/binding_slabs.h"
#include "rpc/programs/secure_server_slab.h"
#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/rpc_work_area.h"

namespace tesk {
namespace {

// Counts live elements so that a test sees which ones were deleted.
struct Counted {
  static int live;
  Counted *slab_link = nullptr;
  char payload[16] = {};  // 24 bytes with the link
  Counted() { ++live; }
  ~Counted() { --live; }
};
int Counted::live = 0;

// Runs the test body as a thread of (instance, CPU slot).
class CallerSlotScope {
 public:
  CallerSlotScope(int instance, int cpu) {
    current = {instance, cpu};
    SetCallerSlotSource([] { return current; });
  }
  ~CallerSlotScope() { SetCallerSlotSource(nullptr); }
  static CallerSlot current;
};
CallerSlot CallerSlotScope::current;

TEST(SlabTest, KeepsAtMostOneMebibyteOfFreeElements) {
  static_assert(sizeof(Counted) == 24, "24-byte elements");
  Counted::live = 0;
  {
    Slab<Counted> slab("counted");
    EXPECT_EQ(slab.max_free(), 43690);
    EXPECT_EQ(slab.element_size(), 24);
    std::vector<Counted *> out;
    for (int i = 0; i < 43691; ++i) out.push_back(slab.Alloc());
    EXPECT_EQ(slab.active_count(), 43691);
    EXPECT_EQ(Counted::live, 43691);
    for (Counted *c : out) slab.Free(c);
    EXPECT_EQ(slab.active_count(), 0);
    EXPECT_EQ(slab.free_count(), 43690);
    EXPECT_EQ(Counted::live, 43690);  // the 43691st was deleted

    // Reuse pops the free list; an empty list makes a new element.
    Counted *again = slab.Alloc();
    EXPECT_EQ(again, out[43689]);  // the last one kept
    EXPECT_EQ(slab.free_count(), 43689);
    EXPECT_EQ(slab.active_count(), 1);
    slab.Free(again);
    slab.Shrink();
    EXPECT_EQ(slab.free_count(), 0);
    EXPECT_EQ(Counted::live, 0);
    Counted *fresh = slab.Alloc();
    EXPECT_EQ(slab.active_count(), 1);
    EXPECT_EQ(Counted::live, 1);
    slab.Free(fresh);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(SlabTest, ElementSizeDecidesTheFreeLimit) {
  Slab<Counted> slab("sized");
  slab.SetElementSize(4560);
  EXPECT_EQ(slab.max_free(), 229);
  std::vector<Counted *> out;
  for (int i = 0; i < 230; ++i) out.push_back(slab.Alloc());
  for (Counted *c : out) slab.Free(c);
  EXPECT_EQ(slab.free_count(), 229);
}

TEST(SlabTest, NameIsCutAtEightyBytes) {
  std::string name(100, 'n');
  Slab<Counted> slab(name.c_str());
  EXPECT_EQ(std::string(slab.name()), std::string(79, 'n'));
}

TEST(SlabTest, RegistryListsSlabsOfTheCreatingSlot) {
  CallerSlotScope scope(7, 24);
  // Slabs other cases of the process made on these slots stay listed.
  BaseSlab *const earlier = SlabRegistryHead(7, 24);
  BaseSlab *const otherInstance = SlabRegistryHead(0, 24);
  auto *first = new Slab<Counted>("first");
  auto *second = new Slab<Counted>("second");
  EXPECT_EQ(first->instance(), 7);
  EXPECT_EQ(first->cpu(), 24);
  EXPECT_EQ(SlabRegistryHead(7, 24), second);
  EXPECT_EQ(second->next(), first);
  EXPECT_EQ(first->next(), earlier);
  EXPECT_EQ(SlabRegistryHead(0, 24), otherInstance);
  delete first;
  EXPECT_EQ(second->next(), earlier);
  delete second;
  EXPECT_EQ(SlabRegistryHead(7, 24), earlier);
}

TEST(SlabDeathTest, MisuseEndsTheProcess) {
  EXPECT_DEATH(
      {
        Slab<Counted> slab("x");
        slab.Free(new Counted());
      },
      "activeCount_ > 0");
  EXPECT_DEATH(
      {
        Slab<Counted> slab("x");
        slab.SetElementSize(0);
      },
      "size");
}

TEST(SlabArrayTest, OneSlabPerInstanceNamedAfterTheFamily) {
  SlabArray<Counted> family;
  {
    CallerSlotScope scope(0, 1);
    family.Init("Family", 1);
    ASSERT_NE(family.slab(0), nullptr);
    EXPECT_STREQ(family.slab(0)->name(), "Family.0");
    family.slab(0)->SetElementSize(48);
  }
  {
    CallerSlotScope scope(3, 1);
    Slab<Counted> *slab = family.EnsureSlab();
    EXPECT_EQ(family.EnsureSlab(), slab);  // created once
    EXPECT_STREQ(slab->name(), "Family.3");
    EXPECT_EQ(slab->element_size(), 48);  // taken from instance 0
    EXPECT_EQ(slab->max_free(), 1048576 / 48);
  }
  EXPECT_EQ(family.slab(1), nullptr);
  EXPECT_EQ(family.setting(), 1);
}

TEST(BindingSlabsTest, FamiliesOfASlotAndScratchBuffers) {
  CallerSlotScope scope(2, 25);
  CreateRpcSlabs(2);
  CreateRpcSlabs(2);  // a second start of the slot changes nothing
  EXPECT_STREQ(BindingSlabFamily<ConnectionWA>(2).slab(2)->name(), "RpcConnectionWA.2");
  EXPECT_STREQ(BindingSlabFamily<AuthenticationWA>(2).slab(2)->name(), "AuthenticationWA.2");
  EXPECT_STREQ(BindingSlabFamily<ScratchSpace>(2).slab(2)->name(), "ScratchSpace.2");
  EXPECT_STREQ(BindingSlabFamily<SessionKeyHolder>(2).slab(2)->name(), "SessionKeyHolder.2");
  EXPECT_STREQ(BindingSlabFamily<RefreshTicketWA>(2).slab(2)->name(), "RefreshTicketWA.2");
  // Each setting is a family of its own.
  EXPECT_NE(BindingSlabFamily<ConnectionWA>(1).slab(2), BindingSlabFamily<ConnectionWA>(2).slab(2));
  Slab<ScratchSpace> *scratch_slab = BindingSlabFamily<ScratchSpace>(2).slab(2);
  // The families keep at most 1 MiB of their elements' sizes free.
  EXPECT_EQ(BindingSlabFamily<ConnectionWA>(2).slab(2)->max_free(), 5957);
  EXPECT_EQ(BindingSlabFamily<AuthenticationWA>(2).slab(2)->max_free(), 229);
  EXPECT_EQ(scratch_slab->max_free(), 43690);
  EXPECT_EQ(BindingSlabFamily<SessionKeyHolder>(2).slab(2)->max_free(), 26214);
  EXPECT_EQ(BindingSlabFamily<RefreshTicketWA>(2).slab(2)->max_free(), 236);
  EXPECT_EQ(SecureServerSlab(2)->max_free(), 224);

  // The slot's RPC traffic in the same process may use the slab too:
  // counts are taken from where they stood.
  const int32_t active = scratch_slab->active_count();
  ScratchSpace *small = GetScratch(2, 2048);
  EXPECT_EQ(small->size, 2048u);
  EXPECT_EQ(scratch_slab->active_count(), active + 1);
  PutScratch(2, small);
  const int32_t free_after_return = scratch_slab->free_count();
  EXPECT_EQ(GetScratch(2, 100), small);  // pooled buffer reused
  PutScratch(2, small);
  ScratchSpace *large = GetScratch(2, 2049);
  EXPECT_EQ(large->size, 2049u);
  EXPECT_EQ(scratch_slab->active_count(), active);  // not from the slab
  PutScratch(2, large);
  EXPECT_EQ(scratch_slab->free_count(), free_after_return);

  // Elements that own work areas release their heap buffers when deleted.
  Slab<AuthenticationWA> *auth = BindingSlabFamily<AuthenticationWA>(2).slab(2);
  AuthenticationWA *a = auth->Alloc();
  a->call.SetHeaderBufferSize(4096);
  a->request.set_challenge(7);
  auth->Free(a);
  auth->Shrink();  // ASan/valgrind would report a leak here otherwise
  EXPECT_EQ(auth->free_count(), 0);
}

TEST(RpcWorkAreaTest, InlineRoomAndHeapBuffers) {
  RpcWorkArea wa;
  EXPECT_EQ(wa.flags(), RpcWorkArea::kConstructed);
  EXPECT_EQ(wa.encrypt_message, 1);
  wa.SetHeaderBufferSize(512);
  EXPECT_FALSE(wa.flags() & RpcWorkArea::kHeaderOnHeap);
  uint8_t *inline_header = wa.header_buffer();
  wa.SetHeaderBufferSize(513);
  EXPECT_TRUE(wa.flags() & RpcWorkArea::kHeaderOnHeap);
  EXPECT_NE(wa.header_buffer(), inline_header);
  wa.header_buffer()[512] = 1;  // the whole size is usable

  wa.SetIovecCapacity(11);  // 33 entries
  EXPECT_FALSE(wa.flags() & RpcWorkArea::kIovOnHeap);
  wa.SetIovecCapacity(12);  // 36 entries
  EXPECT_TRUE(wa.flags() & RpcWorkArea::kIovOnHeap);
  EXPECT_EQ(wa.iov_capacity(), 36);
  for (int i = 0; i < kIovArrays; ++i) wa.iov_array(i)[35].iov_len = 1;

  wa.session_key().set_key("0123456789abcdef");
  wa.ReleaseBuffers();
  EXPECT_FALSE(wa.flags() & (RpcWorkArea::kHeaderOnHeap | RpcWorkArea::kIovOnHeap));
  EXPECT_EQ(wa.header_buffer(), inline_header);
  EXPECT_FALSE(wa.session_key().has_key());
}

TEST(RpcWorkAreaTest, PoolStampsTheCallersSlotAndReusesWorkAreas) {
  CallerSlotScope scope(4, 6);
  RpcWorkArea *wa = RpcWorkAreaPool::Take(1);
  EXPECT_EQ(wa->instance, 4);
  EXPECT_EQ(wa->cpu, 6);
  EXPECT_EQ(wa->rpc_slot, 1);
  wa->SetHeaderBufferSize(1000);
  RpcWorkAreaPool::Give(wa);
  EXPECT_FALSE(wa->flags() & RpcWorkArea::kHeaderOnHeap);  // released on return
  EXPECT_EQ(RpcWorkAreaPool::Take(0), wa);
  RpcWorkAreaPool::Give(wa);
}

}  // namespace
}  // namespace tesk
