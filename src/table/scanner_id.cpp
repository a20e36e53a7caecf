#include "table/scanner_id.h"

#include <random>

namespace tesk {

uint64_t ScannerIdBase(uint64_t own_address_hash, uint32_t pid) {
  return ((own_address_hash & 0xffffffffULL) << 32) |
         (static_cast<uint64_t>(pid & 0xffffu) << 16);
}

uint64_t ScannerIdSource::Next() {
  if (counter_.load() == 0) {
    std::minstd_rand random(static_cast<uint32_t>(base_));
    uint32_t expected = 0;
    // Only the first opener seeds; a racing second one keeps its value.
    counter_.compare_exchange_strong(expected, static_cast<uint32_t>(random()));
  }
  uint32_t taken = counter_.fetch_add(1);
  return base_ | (taken & 0xffffu);
}

}  // namespace tesk
