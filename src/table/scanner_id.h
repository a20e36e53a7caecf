// Scanner identifiers: a process-wide base (the client's own IPv4 address
// in the upper 32 bits, the lower 16 bits of the process id in bits 16 to
// 31) combined with a 16-bit counter. An id held by an open scanner is
// never handed out again until that scanner closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace tesk {

uint64_t ScannerIdBase(uint64_t own_ipv4_address, uint32_t pid);

class ScannerIdSource {
 public:
  explicit ScannerIdSource(uint64_t base) : base_(base) {}

  // The id of a newly opened scanner, not held by any open one (unless all
  // 65536 are). The counter starts at one number of a pseudo-random
  // generator seeded with the lower half of the base.
  uint64_t Next();
  // The scanner holding `id` has closed.
  void Release(uint64_t id);

 private:
  const uint64_t base_;
  std::atomic<uint32_t> counter_{0};
  std::mutex lock_;
  std::unordered_set<uint64_t> inUse_;
};

// The process's ids, on the base the library's start took.
uint64_t AcquireScannerId();
void ReleaseScannerId(uint64_t id);

}  // namespace tesk
