// Memory of the simulated file data: 8 KiB page slots cut from 2 MiB
// extents that the kernel may back with huge pages, so that storing a
// large file costs a few faults per extent instead of an allocation and
// two faults per page. Not thread-safe: its owner locks.
#pragma once

#include <cstddef>
#include <vector>

namespace tesk {
namespace testcluster {

class SimPagePool {
 public:
  static constexpr size_t kSlotBytes = 8192;
  static constexpr size_t kExtentBytes = 2u << 20;

  SimPagePool() = default;
  ~SimPagePool();
  SimPagePool(const SimPagePool &) = delete;
  SimPagePool &operator=(const SimPagePool &) = delete;

  // A slot of kSlotBytes zeros.
  char *Take();
  void Give(char *slot);
  size_t extents() const { return extents_.size(); }

 private:
  std::vector<char *> extents_;
  std::vector<char *> free_;
  size_t usedOfLast_ = kExtentBytes;  // bytes handed out of the last extent
};

}  // namespace testcluster
}  // namespace tesk
