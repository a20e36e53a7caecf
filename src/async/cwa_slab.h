// The slab of one work-area type: a Slab of the RPC layer that also keeps
// the work areas in use on a list (for the in-flight dump) and counts them.
// Alloc, Free and the dump run on any thread, under the slab's one lock,
// which is never held while a work area is built or destroyed.
//
// T starts with a WorkItemHeader `header`, has a `userData` pointer and
// ends with TESK_WORK_AREA_SLAB_LINKS(T).
#pragma once

#include <cstdint>
#include <mutex>

#include "fileserver.pb.h"
#include "rpc/runtime/slab.h"

namespace tesk {

// What the registry and the dump see of a slab, whatever its type.
class WorkAreaSlab {
 public:
  virtual ~WorkAreaSlab() = default;
  // Appends one ThreadInfo per work area in use whose header says it is
  // in use, oldest first: slab name, address, userData, and the file and
  // line of its last step.
  virtual void DumpInUse(fs::PrintServerResponse *response) = 0;
  virtual const char *slab_name() const = 0;
  virtual int32_t in_use_count() = 0;
};

template <typename T>
class CWASlab : public Slab<T>, public WorkAreaSlab {
 public:
  explicit CWASlab(const char *name) : Slab<T>(name) {}

  T *Alloc() {
    std::unique_lock<std::mutex> lock(lock_);
    T *area = cache_head_;
    if (area != nullptr) {
      cache_head_ = area->slab_link;
      area->slab_link = nullptr;
      --cache_count_;
    } else {
      lock.unlock();
      area = new T();
      lock.lock();
    }
    ++in_use_count_;
    ++total_allocs_;
    area->in_use_older = in_use_newest_;
    area->in_use_newer = nullptr;
    if (in_use_newest_ != nullptr) in_use_newest_->in_use_newer = area;
    in_use_newest_ = area;
    if (in_use_oldest_ == nullptr) in_use_oldest_ = area;
    return area;
  }

  void Free(T *area) {
    std::unique_lock<std::mutex> lock(lock_);
    if (area->in_use_newer != nullptr) area->in_use_newer->in_use_older = area->in_use_older;
    if (area->in_use_older != nullptr) area->in_use_older->in_use_newer = area->in_use_newer;
    if (in_use_oldest_ == area) in_use_oldest_ = area->in_use_newer;
    if (in_use_newest_ == area) in_use_newest_ = area->in_use_older;
    area->in_use_newer = nullptr;
    area->in_use_older = nullptr;
    --in_use_count_;
    if (cache_count_ < cache_max_) {
      area->slab_link = cache_head_;
      cache_head_ = area;
      ++cache_count_;
      return;
    }
    lock.unlock();
    delete area;
  }

  void DumpInUse(fs::PrintServerResponse *response) override {
    std::lock_guard<std::mutex> lock(lock_);
    for (T *area = in_use_oldest_; area != nullptr; area = area->in_use_newer) {
      // The step that owns the work area may stamp it meanwhile.
      if ((__atomic_load_n(&area->header.state, __ATOMIC_RELAXED) & 0x1) == 0) continue;
      const char *file = __atomic_load_n(&area->header.file, __ATOMIC_RELAXED);
      fs::ThreadInfo *info = response->add_threads();
      info->set_text1(this->name());
      info->set_num2(reinterpret_cast<uintptr_t>(area));
      info->set_num7(reinterpret_cast<uintptr_t>(area->userData));
      fs::StackInfo *stack = info->add_stack();
      stack->set_text1(file != nullptr ? file : "");
      stack->set_num3(__atomic_load_n(&area->header.line, __ATOMIC_RELAXED));
    }
  }

  const char *slab_name() const override { return this->name(); }
  int32_t in_use_count() override {
    std::lock_guard<std::mutex> lock(lock_);
    return in_use_count_;
  }
  uint64_t total_allocs() {
    std::lock_guard<std::mutex> lock(lock_);
    return total_allocs_;
  }
  uint16_t cache_count() {
    std::lock_guard<std::mutex> lock(lock_);
    return cache_count_;
  }
  T *in_use_oldest() {
    std::lock_guard<std::mutex> lock(lock_);
    return in_use_oldest_;
  }
  T *in_use_newest() {
    std::lock_guard<std::mutex> lock(lock_);
    return in_use_newest_;
  }

 private:
  std::mutex lock_;
  T *cache_head_ = nullptr;
  // Every slab keeps no released work area: each Free destroys one.
  uint16_t cache_max_ = 0;
  uint16_t cache_count_ = 0;
  T *in_use_oldest_ = nullptr;
  T *in_use_newest_ = nullptr;
  int32_t in_use_count_ = 0;
  uint64_t total_allocs_ = 0;
};

}  // namespace tesk
