// Handles of objects of one kind that live in great numbers (records): a
// handle names a slot of a table that is never freed and the generation
// the slot had when the object entered it, so a handle whose object left is
// refused without the object's memory being read, and checking or leaving a
// slot takes no lock and no look-up that grows with the objects held.
// Slots are taken in runs of kRunSlots under a mutex: by the owner of many
// objects at once (a batch of records), which gives its run back once
// every object of it left; or one at a time from the table's shared run
// (objects made one by one), whose run goes back by itself once each of
// its slots was entered and left. A table is used in one of the two ways
// only, never both: by EnterOne alone, or by TakeRun and Enter alone.
//
// A handle is odd and an object's address is not, so a handle of another
// kind is never taken for one of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tesk {

class TolvanMagic;

class HandleSlots {
 public:
  static constexpr uint32_t kRunSlots = 1024;
  static constexpr uint32_t kNoRun = UINT32_MAX;

  // At most `maxRuns` runs are in use at once (at most 2^21).
  explicit HandleSlots(uint32_t maxRuns);
  HandleSlots(const HandleSlots &) = delete;
  HandleSlots &operator=(const HandleSlots &) = delete;
  ~HandleSlots();

  // A run for the caller alone: kNoRun when every run is in use.
  uint32_t TakeRun();
  // Gives back a run taken; an object still in it leaves first.
  void GiveBack(uint32_t run);

  // Enters `object` in slot `slot` of the caller's run (a slot empty since
  // the run was taken): its handle.
  const void *Enter(uint32_t run, uint32_t slot, TolvanMagic *object);
  // Enters `object` in the next slot of the shared run: its handle, null
  // when every run is in use.
  const void *EnterOne(TolvanMagic *object);
  // The object of a handle still in its slot, null for any other value.
  TolvanMagic *Find(const void *handle) const;
  // Takes the handle's object out: true for the one caller that did.
  bool Leave(const void *handle);

 private:
  struct Slot {
    std::atomic<uint64_t> state{0};  // generation << 1, and 1 while held
    std::atomic<TolvanMagic *> object{nullptr};
  };
  struct Run {
    Slot slots[kRunSlots];
    // Of a shared run: its slots not yet left, those not yet handed out
    // included, so that the run goes back as the last of them leaves.
    std::atomic<bool> shared{false};
    std::atomic<uint32_t> open{0};
  };
  uint32_t TakeRunLocked();
  // Counts a shared run's slot down; the last gives the run back.
  void CloseOne(uint32_t run, Run *entry);
  static constexpr uint32_t kPageRuns = 1024;
  struct Page {
    std::atomic<Run *> runs[kPageRuns] = {};
  };
  Run *RunAt(uint32_t run) const;
  Slot *SlotOf(uintptr_t handle, uint64_t *held) const;

  const uint32_t maxRuns_;
  // Pages of runs, both made as they are first needed and kept.
  std::unique_ptr<std::atomic<Page *>[]> pages_;
  // Every check reads the two above, and a maker writes what follows for
  // each object: apart, a check on another thread takes no cache line the
  // maker writes.
  alignas(64) std::mutex mutex_;  // the free runs and the count made
  std::vector<uint32_t> free_;
  uint32_t made_ = 0;
  uint32_t sharedRun_ = kNoRun;
  uint32_t sharedNext_ = kRunSlots;
};

// The tables of the C poll's records and of the C producer's records.
HandleSlots &RecordSlots();
HandleSlots &ProducerRecordSlots();

}  // namespace tesk
