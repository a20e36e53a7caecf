// Typed pools of objects that belong to one (RPC instance, CPU slot) and are
// used only by the thread running that slot, so they take no lock. Released
// elements are kept for reuse up to 1 MiB worth of them per slab.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/bounded_format.h"
#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/rpc_assert.h"

namespace tesk {

constexpr int kSlabInstances = 32;
constexpr int kSlabCpuSlots = 31;
constexpr int kSlabNameSize = 80;
constexpr int32_t kSlabFreeBytes = 1048576;

class BaseSlab {
 public:
  // Links the slab at the head of the registry list of the calling thread's
  // (instance, CPU slot).
  BaseSlab();
  // Slabs live for the process; one destroyed anyway leaves the registry.
  virtual ~BaseSlab();
  BaseSlab(const BaseSlab &) = delete;
  BaseSlab &operator=(const BaseSlab &) = delete;

  // Deletes every element on the free list.
  virtual void Shrink() = 0;
  // Reports the elements in use (nothing for plain slabs).
  virtual void Dump(FILE *destination) = 0;
  virtual bool Flag() = 0;

  BaseSlab *next() const { return next_; }
  int32_t max_free() const { return max_free_; }
  int32_t active_count() const { return activeCount_; }
  int32_t free_count() const { return free_count_; }
  uint16_t instance() const { return instance_; }
  uint16_t cpu() const { return cpu_; }
  int32_t element_size() const { return size_; }
  const char *name() const { return name_; }

  // The element size must not be 0; keeps at most 1 MiB of free elements.
  void SetElementSize(int32_t size);

 protected:
  void SetName(const char *name) { FormatText(name_, sizeof name_, "%s", name); }

  BaseSlab *next_ = nullptr;
  int32_t max_free_ = 0;
  int32_t activeCount_ = 0;
  int32_t free_count_ = 0;
  uint16_t instance_ = 0;
  uint16_t cpu_ = 0;
  int32_t size_ = 0;
  char name_[kSlabNameSize] = {};
};

// The newest slab created on (instance, CPU slot); follow next().
BaseSlab *SlabRegistryHead(int instance, int cpu);

// Element types name their free-list link `slab_link` (a pointer to their
// own type); deleting an element releases what it owns.
template <typename T>
class Slab : public BaseSlab {
 public:
  explicit Slab(const char *name) {
    SetName(name);
    SetElementSize(static_cast<int32_t>(sizeof(T)));
  }
  ~Slab() override { Shrink(); }

  T *Alloc() {
    T *element = free_head_;
    if (element != nullptr) {
      free_head_ = element->slab_link;
      element->slab_link = nullptr;
      --free_count_;
    } else {
      element = new T();
    }
    ++activeCount_;
    return element;
  }

  void Free(T *element) {
    TESK_RPC_ASSERT(activeCount_ > 0, "activeCount_ > 0");
    --activeCount_;
    if (free_count_ >= max_free_) {
      delete element;
      return;
    }
    element->slab_link = free_head_;
    free_head_ = element;
    ++free_count_;
  }

  void Shrink() override {
    while (free_head_ != nullptr) {
      T *element = free_head_;
      free_head_ = element->slab_link;
      --free_count_;
      delete element;
    }
  }
  void Dump(FILE *) override {}
  bool Flag() override { return false; }

 private:
  T *free_head_ = nullptr;
};

// One slab per instance for one element type and RPC slot; each instance's
// slab is named "<name>.<instance>". A family given an element size sizes
// every slab by it (how many free elements one keeps), else the slabs take
// the size of instance 0's.
template <typename T>
class SlabArray {
 public:
  void Init(const char *name, int32_t setting, int32_t element_size = 0) {
    for (auto &slab : slabs_) slab = nullptr;
    FormatText(name_, sizeof name_, "%s", name);
    setting_ = setting;
    element_size_ = element_size;
    initialised_ = true;
    EnsureSlab();
  }
  bool initialised() const { return initialised_; }

  // Creates the slab of the calling thread's instance when it has none.
  Slab<T> *EnsureSlab() { return EnsureSlab(CurrentCallerSlot().instance); }
  // The slab of `instance`, created when it has none.
  Slab<T> *EnsureSlab(int instance) {
    TESK_RPC_ASSERT(instance >= 0 && instance < kSlabInstances, "iid <= MAX_INSTANCES");
    if (slabs_[instance] == nullptr) {
      char name[kSlabNameSize];
      FormatText(name, sizeof name, "%s.%d", name_, instance);
      auto *slab = new Slab<T>(name);
      if (element_size_ > 0) {
        slab->SetElementSize(element_size_);
      } else if (slabs_[0] != nullptr) {
        slab->SetElementSize(slabs_[0]->element_size());
      }
      slabs_[instance] = slab;
    }
    return slabs_[instance];
  }

  Slab<T> *slab(int instance) const {
    return instance >= 0 && instance < kSlabInstances ? slabs_[instance] : nullptr;
  }
  const char *name() const { return name_; }
  int32_t setting() const { return setting_; }

 private:
  Slab<T> *slabs_[kSlabInstances] = {};
  char name_[kSlabNameSize] = {};
  int32_t setting_ = 0;
  int32_t element_size_ = 0;
  bool initialised_ = false;
};

}  // namespace tesk
