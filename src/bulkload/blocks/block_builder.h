// One sorted block written straight into a VecWriter: entries (varint
// shared, unshared and value lengths, the unshared key bytes, the value)
// with a restart point, stored with shared 0, every 5 entries; then the
// restart offsets and their count as 32-bit words. Keys must increase.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bulkload/blocks/block_handle.h"
#include "bulkload/blocks/vec_writer.h"

namespace tesk {
namespace bulkload {

class BlockBuilder {
 public:
  static constexpr int kRestartInterval = 5;
  // Restart offsets held inside the builder; more go to a heap array that
  // grows by as many at a time and is freed when the block is finished.
  static constexpr uint32_t kInlineRestarts = 16;

  BlockBuilder() = default;
  BlockBuilder(const BlockBuilder &) = delete;
  BlockBuilder &operator=(const BlockBuilder &) = delete;
  // The block must be finished.
  ~BlockBuilder();

  // Starts a block at the current end of `w`.
  void Reset(VecWriter *w);
  void Add(std::string_view key, std::string_view value);
  // Entry bytes + 4 per restart point + 4.
  uint64_t CurrentSizeEstimate() const;
  bool Empty() const;
  int entries() const { return entries_; }
  // Appends the restart array and count; `handle`, when given, gets the
  // block's place in the writer.
  void Finish(BlockHandle *handle);

 private:
  VecWriter *w_ = nullptr;
  uint64_t start_ = 0;
  void AddRestart(uint32_t offset);
  const uint32_t *Restarts() const { return sbrkRestarts_ != nullptr ? sbrkRestarts_ : restarts_; }

  uint32_t restarts_[kInlineRestarts] = {};
  uint32_t *sbrkRestarts_ = nullptr;
  uint32_t nRestarts_ = 0;
  uint32_t restartCapacity_ = kInlineRestarts;
  std::string lastKey_;
  int counter_ = 0;
  int entries_ = 0;
  bool finished_ = true;
};

}  // namespace bulkload
}  // namespace tesk
