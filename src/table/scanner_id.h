// Scanner identifiers: a process-wide base (the lower 32 bits of the hash of
// the client's own address in the upper half, the lower 16 bits of the
// process id in bits 16 to 31) combined with a 16-bit counter.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

uint64_t ScannerIdBase(uint64_t own_address_hash, uint32_t pid);

class ScannerIdSource {
 public:
  explicit ScannerIdSource(uint64_t base) : base_(base) {}

  // The id of a newly opened scanner. The counter starts at one number of
  // a pseudo-random generator seeded with the lower half of the base.
  uint64_t Next();

 private:
  const uint64_t base_;
  std::atomic<uint32_t> counter_{0};
};

}  // namespace tesk
