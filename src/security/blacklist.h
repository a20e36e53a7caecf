// Blacklist tables: uid -> blacklist time in milliseconds. Each RPC thread
// owns one table per Security object and is the only thread touching it.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace tesk {
namespace fs {

class BlacklistTable {
 public:
  // Inserts, or raises the stored time when `time_ms` is larger.
  void Update(uint32_t uid, uint64_t time_ms);
  void Remove(uint32_t uid) { times_.erase(uid); }
  void Reset() { times_.clear(); }
  // 0 when the uid is not listed.
  uint64_t Time(uint32_t uid) const;

 private:
  std::unordered_map<uint32_t, uint64_t> times_;
};

}  // namespace fs
}  // namespace tesk
