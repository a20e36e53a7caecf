#include "streams/handle_registry.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "streams/tolvan_magic.h"

namespace tesk {
namespace stream_handles {

namespace {

// Sharded by address, so that threads creating and destroying records
// seldom meet on one mutex.
struct Shard {
  std::mutex mutex;
  std::unordered_map<const void *, uint32_t> kinds;
};
constexpr size_t kShards = 64;
constexpr size_t kSparseBuckets = 1024;

Shard &ShardOf(const void *handle) {
  // Never destroyed: handles may be retired by objects destroyed at exit.
  static auto *shards = new std::array<Shard, kShards>;
  return (*shards)[(std::hash<const void *>()(handle) >> 4) % kShards];
}

// Counts the handles retired: a handle a thread found registered stays so
// for that thread until the next retirement anywhere, so the few handles
// a thread checks over and over (its producer, its partitions) are
// answered without a lock or a look-up.
std::atomic<uint64_t> retirements{0};

struct Found {
  const void *handle = nullptr;
  uint32_t magic = 0;
  uint64_t retirements = 0;
};
constexpr size_t kFoundPerThread = 4;

struct FoundHandles {
  std::array<Found, kFoundPerThread> found;
  size_t next = 0;
};

}  // namespace

void Register(TolvanMagic *handle) {
  Shard &shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.kinds[handle] = handle->magic();
  handle->registered_ = true;
}

void Retire(TolvanMagic *handle) {
  if (!handle->registered_.load()) return;  // most objects never are
  Shard &shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  if (!handle->registered_.load()) return;
  shard.kinds.erase(handle);
  retirements.fetch_add(1, std::memory_order_acq_rel);
  // A table left sparse by a burst of handles shrinks: lookups then stay
  // in a few cache lines.
  if (shard.kinds.bucket_count() > kSparseBuckets &&
      shard.kinds.size() * 8 < shard.kinds.bucket_count()) {
    shard.kinds.rehash(0);
  }
  handle->registered_ = false;
}

bool IsValid(const void *handle, uint32_t magic) {
  if (handle == nullptr) return false;
  thread_local FoundHandles mine;
  // Read before the look-up: a retirement after it makes the entry stale.
  const uint64_t now = retirements.load(std::memory_order_acquire);
  for (const Found &f : mine.found) {
    if (f.handle == handle && f.magic == magic && f.retirements == now) return true;
  }
  Shard &shard = ShardOf(handle);
  bool valid;
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.kinds.find(handle);
    valid = it != shard.kinds.end() && it->second == magic;
  }
  if (valid) mine.found[mine.next++ % kFoundPerThread] = Found{handle, magic, now};
  return valid;
}

}  // namespace stream_handles
}  // namespace tesk
