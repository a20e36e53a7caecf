#include "table/scanner_id.h"

#include <random>

#include "fs/client/library_startup.h"

namespace tesk {

namespace {

constexpr uint32_t kIdsPerBase = 0x10000;

}  // namespace

uint64_t ScannerIdBase(uint64_t own_ipv4_address, uint32_t pid) {
  return ((own_ipv4_address & 0xffffffffULL) << 32) |
         (static_cast<uint64_t>(pid & 0xffffu) << 16);
}

uint64_t ScannerIdSource::Next() {
  if (counter_.load() == 0) {
    std::minstd_rand random(static_cast<uint32_t>(base_));
    uint32_t expected = 0;
    // Only the first opener seeds; a racing second one keeps its value.
    counter_.compare_exchange_strong(expected, static_cast<uint32_t>(random()));
  }
  std::lock_guard<std::mutex> lock(lock_);
  uint64_t id = 0;
  for (uint32_t tries = 0; tries < kIdsPerBase; ++tries) {
    id = base_ | (counter_.fetch_add(1) & 0xffffu);
    if (inUse_.insert(id).second) return id;
  }
  return id;  // every id is held: the last one is shared
}

void ScannerIdSource::Release(uint64_t id) {
  std::lock_guard<std::mutex> lock(lock_);
  inUse_.erase(id);
}

namespace {

ScannerIdSource &ProcessIds() {
  static ScannerIdSource *ids = new ScannerIdSource(ProcessRequestSeed());
  return *ids;
}

}  // namespace

uint64_t AcquireScannerId() { return ProcessIds().Next(); }
void ReleaseScannerId(uint64_t id) { ProcessIds().Release(id); }

}  // namespace tesk
