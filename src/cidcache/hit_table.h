// Answers for known containers that callers read without any lock: the
// binding a read and an update of a container get, published by the locked
// path of the cache. A slot counts only while the cache's change generation
// is still the one it was published at (every change to entries or server
// rows moves it on) and while the entry has not expired.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tesk {

class RpcBinding;

class CidHitTable {
 public:
  struct Record {
    uint32_t cid = 0;
    uint64_t generation = 0;
    // Last second of validity (the entry expires after it).
    uint32_t validUntil = UINT32_MAX;
    uint64_t settings = 0;  // stamp of the settings the answer depends on
    int32_t entry = -1;
    RpcBinding *read = nullptr;
    uint16_t readRow = 0;
    RpcBinding *update = nullptr;  // null: updates take the locked path
    uint16_t updateRow = 0;
  };

  explicit CidHitTable(uint32_t slots);

  // Writers are serialized by the caller (the cache lock).
  void Publish(const Record &record);
  // The answer for `cid`, when its slot is current; *entry is the entry's
  // index in the pool.
  bool Find(uint32_t cid, bool isUpd, uint64_t generation, uint32_t now, uint64_t settings,
            RpcBinding **binding, int *row, int32_t *entry) const;

 private:
  struct alignas(64) Slot {
    std::atomic<uint32_t> seq{0};  // odd while a writer fills the slot
    std::atomic<uint32_t> cid{0};
    std::atomic<uint32_t> validUntil{0};
    std::atomic<uint64_t> settings{0};
    std::atomic<uint64_t> generation{UINT64_MAX};
    std::atomic<RpcBinding *> read{nullptr};
    std::atomic<RpcBinding *> update{nullptr};
    std::atomic<int32_t> entry{-1};
    std::atomic<uint16_t> readRow{0};
    std::atomic<uint16_t> updateRow{0};
  };

  Slot &SlotOf(uint32_t cid) const { return slots_[cid % count_]; }

  const uint32_t count_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace tesk
