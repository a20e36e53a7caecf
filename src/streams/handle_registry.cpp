#include "streams/handle_registry.h"

#include <array>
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
  Shard &shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.kinds.find(handle);
  return it != shard.kinds.end() && it->second == magic;
}

}  // namespace stream_handles
}  // namespace tesk
