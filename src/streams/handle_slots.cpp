#include "streams/handle_slots.h"

#include <algorithm>

namespace tesk {

namespace {

// A handle: 1 | slot << 1 | run << 11 | generation << 32.
static_assert(sizeof(uintptr_t) == 8, "handles carry a 32-bit generation");
constexpr uint32_t kSlotBits = 10;
constexpr uint32_t kRunBits = 21;
constexpr uint32_t kRunShift = 1 + kSlotBits;
constexpr uint64_t kGenerationMask = 0xffffffffu;
static_assert(HandleSlots::kRunSlots == 1u << kSlotBits, "a run fills the slot bits");

}  // namespace

HandleSlots::HandleSlots(uint32_t maxRuns)
    : maxRuns_(std::min(maxRuns, 1u << kRunBits)),
      pages_(new std::atomic<Page *>[(maxRuns_ + kPageRuns - 1) / kPageRuns]()) {}

HandleSlots::~HandleSlots() {
  for (uint32_t run = 0; run < made_; ++run) delete RunAt(run);
  for (uint32_t page = 0; page < (maxRuns_ + kPageRuns - 1) / kPageRuns; ++page) {
    delete pages_[page].load();
  }
}

uint32_t HandleSlots::TakeRun() {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t run = TakeRunLocked();
  if (run != kNoRun) RunAt(run)->shared = false;
  return run;
}

uint32_t HandleSlots::TakeRunLocked() {
  if (!free_.empty()) {
    const uint32_t run = free_.back();
    free_.pop_back();
    return run;
  }
  if (made_ == maxRuns_) return kNoRun;
  std::atomic<Page *> &page = pages_[made_ / kPageRuns];
  if (page.load(std::memory_order_relaxed) == nullptr) {
    page.store(new Page, std::memory_order_release);
  }
  page.load(std::memory_order_relaxed)
      ->runs[made_ % kPageRuns]
      .store(new Run, std::memory_order_release);
  return made_++;
}

void HandleSlots::GiveBack(uint32_t run) {
  for (Slot &slot : RunAt(run)->slots) {
    uint64_t state = slot.state.load(std::memory_order_acquire);
    if ((state & 1) != 0) slot.state.compare_exchange_strong(state, state & ~uint64_t{1});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(run);
}

const void *HandleSlots::EnterOne(TolvanMagic *object) {
  uint32_t run = kNoRun;
  uint32_t slot = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sharedNext_ == kRunSlots) {
      sharedRun_ = TakeRunLocked();
      if (sharedRun_ != kNoRun) {
        Run *entry = RunAt(sharedRun_);
        entry->shared = true;
        entry->open.store(kRunSlots);
        sharedNext_ = 0;
      }
    }
    if (sharedRun_ != kNoRun) {
      run = sharedRun_;
      slot = sharedNext_++;
    }
  }
  return run == kNoRun ? nullptr : Enter(run, slot, object);
}

void HandleSlots::CloseOne(uint32_t run, Run *entry) {
  if (entry->open.fetch_sub(1) == 1) GiveBack(run);
}

const void *HandleSlots::Enter(uint32_t run, uint32_t slot, TolvanMagic *object) {
  Slot &entry = RunAt(run)->slots[slot];
  const uint64_t generation =
      ((entry.state.load(std::memory_order_relaxed) >> 1) + 1) & kGenerationMask;
  entry.object.store(object, std::memory_order_relaxed);
  entry.state.store(generation << 1 | 1, std::memory_order_release);
  return reinterpret_cast<const void *>(generation << 32 | uint64_t{run} << kRunShift |
                                        uint64_t{slot} << 1 | 1);
}

HandleSlots::Run *HandleSlots::RunAt(uint32_t run) const {
  if (run >= maxRuns_) return nullptr;
  const Page *page = pages_[run / kPageRuns].load(std::memory_order_acquire);
  return page == nullptr ? nullptr : page->runs[run % kPageRuns].load(std::memory_order_acquire);
}

HandleSlots::Slot *HandleSlots::SlotOf(uintptr_t handle, uint64_t *held) const {
  if ((handle & 1) == 0) return nullptr;
  Run *run = RunAt(static_cast<uint32_t>((handle >> kRunShift) & ((1u << kRunBits) - 1)));
  if (run == nullptr) return nullptr;
  *held = (handle >> 32) << 1 | 1;
  return &run->slots[(handle >> 1) & (kRunSlots - 1)];
}

TolvanMagic *HandleSlots::Find(const void *handle) const {
  uint64_t held = 0;
  const Slot *slot = SlotOf(reinterpret_cast<uintptr_t>(handle), &held);
  if (slot == nullptr || slot->state.load(std::memory_order_acquire) != held) return nullptr;
  TolvanMagic *object = slot->object.load(std::memory_order_acquire);
  // The slot may have been left and entered again meanwhile.
  return slot->state.load(std::memory_order_acquire) == held ? object : nullptr;
}

bool HandleSlots::Leave(const void *handle) {
  uint64_t held = 0;
  Slot *slot = SlotOf(reinterpret_cast<uintptr_t>(handle), &held);
  if (slot == nullptr || !slot->state.compare_exchange_strong(held, held & ~uint64_t{1})) {
    return false;
  }
  const auto run = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handle) >> kRunShift) &
                                         ((1u << kRunBits) - 1));
  Run *entry = RunAt(run);
  if (entry->shared) CloseOne(run, entry);
  return true;
}

// Never destroyed: records may outlive every static object.
HandleSlots &RecordSlots() {
  static auto *slots = new HandleSlots(1u << kRunBits);
  return *slots;
}

HandleSlots &ProducerRecordSlots() {
  static auto *slots = new HandleSlots(1u << kRunBits);
  return *slots;
}

}  // namespace tesk
