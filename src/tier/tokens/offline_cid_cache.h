// Backend containers that a fragment read of one file found unreachable:
// later reads skip them (and go through the tiering gateway) until five
// minutes after the first of the current list was marked; at most the 8
// most recent stay listed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tesk {

class OfflineCidCache {
 public:
  static constexpr uint32_t kCapacity = 8;
  static constexpr uint64_t kForgetAfterSeconds = 300;

  bool IsOffline(uint32_t cid);
  void MarkOffline(uint32_t cid);
  // Forgets every container.
  void Clear();

 private:
  // Circular list of container ids; one slot more than it holds.
  struct Ring {
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    int32_t count = 0;
    uint32_t ids[kCapacity + 1] = {};
    bool Push(uint32_t id);
    bool Pop();
  };
  bool IsOfflineLocked(uint32_t cid, uint32_t now);

  std::mutex lock_;
  std::unique_ptr<Ring> ring_;  // null until the first mark
  std::atomic<bool> hasRing_{false};
  uint64_t ringStart_ = 0;  // seconds
};

}  // namespace tesk
