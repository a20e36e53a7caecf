/*
 * Builds a prefix-compressed block in a fixed order of calls: Reset, then Add for each key in
 * rising order, then Finish, after which Reset may start another block. Restart offsets are
 * gathered in memory while entries go straight to the writer, and Finish appends them behind the
 * entries. Restart offsets count from the block's start, so they hold wherever the block lies in
 * the writer.
 */
#include "bulkload/blocks/block_builder.h"

#include <algorithm>

#include "bulkload/blocks/coding.h"
#include "platform/check.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {
namespace bulkload {

BlockBuilder::~BlockBuilder() {
  TESK_CHECK_TEXT(sbrkRestarts_ == nullptr, "!sbrkRestarts_");
  TESK_CHECK_TEXT(finished_, "finished_");
}

void BlockBuilder::Reset(VecWriter *w) {
  w_ = w;
  start_ = w->CurrentOffset();
  TESK_CHECK_TEXT(sbrkRestarts_ == nullptr, "!sbrkRestarts_");
  restartCapacity_ = kInlineRestarts;
  nRestarts_ = 0;
  // The first entry is a restart point too: lastKey_ is empty, so it is stored with shared 0.
  AddRestart(0);
  lastKey_.clear();
  counter_ = 0;
  entries_ = 0;
  finished_ = false;
}

void BlockBuilder::Add(std::string_view key, std::string_view value) {
  TESK_CHECK_TEXT(!finished_, "!finished_");
  TESK_CHECK_TEXT(counter_ <= kRestartInterval, "counter_ <= block_restart_interval_");
  // The order check is skipped only at the very start of the writer. A block that starts later
  // compares its first key with the empty lastKey_.
  TESK_CHECK_TEXT(w_->CurrentOffset() == 0 || CompareKeys(key, lastKey_) > 0,
                  "(fiov_->CurrentOffset() == 0) || Compare(key, last_key_piece) > 0");
  size_t shared = 0;
  if (counter_ < kRestartInterval) {
    const size_t n = std::min(lastKey_.size(), key.size());
    while (shared < n && lastKey_[shared] == key[shared]) ++shared;
  } else {
    // Entries 1 to 5 raise counter_ to 5; the sixth comes here, records its own offset and is
    // stored whole.
    AddRestart(static_cast<uint32_t>(w_->CurrentOffset() - start_));
    counter_ = 0;
  }
  // After "apple", the key "apply" is written as shared 4, unshared 1, the value's length, then
  // "y" and the value.
  PutVarint32(w_, static_cast<uint32_t>(shared));
  PutVarint32(w_, static_cast<uint32_t>(key.size() - shared));
  PutVarint32(w_, static_cast<uint32_t>(value.size()));
  w_->Append(key.data() + shared, key.size() - shared);
  w_->Append(value.data(), value.size());
  lastKey_.resize(shared);
  lastKey_.append(key.data() + shared, key.size() - shared);
  ++counter_;
  ++entries_;
}

void BlockBuilder::AddRestart(uint32_t offset) {
  // Capacity goes 16, 32, 48. The first growth copies from the inline array, and delete[] on the
  // null pointer does nothing.
  if (nRestarts_ == restartCapacity_) {
    auto *grown = new uint32_t[restartCapacity_ + kInlineRestarts];
    std::copy(Restarts(), Restarts() + nRestarts_, grown);
    delete[] sbrkRestarts_;
    sbrkRestarts_ = grown;
    restartCapacity_ += kInlineRestarts;
  }
  (sbrkRestarts_ != nullptr ? sbrkRestarts_ : restarts_)[nRestarts_++] = offset;
}

// Exactly the size Finish would give now: 20 entries have 4 restart points and so add 4 * 4 + 4 =
// 20 bytes to the entry bytes.
uint64_t BlockBuilder::CurrentSizeEstimate() const {
  return (w_->CurrentOffset() - start_) + 4 * uint64_t{nRestarts_} + 4;
}

bool BlockBuilder::Empty() const {
  TESK_CHECK_TEXT(w_->CurrentOffset() >= start_, "fiov_->CurrentOffset() >= curStartOff_");
  return w_->CurrentOffset() == start_;
}

void BlockBuilder::Finish(BlockHandle *handle) {
  finished_ = true;
  TESK_CHECK_TEXT(nRestarts_ > 0, "nRestarts_ > 0");
  const uint32_t *restarts = Restarts();
  // Even a block without entries gets 8 bytes here, the restart offset 0 and the count 1, so its
  // handle never has size 0.
  for (uint32_t i = 0; i < nRestarts_; ++i) PutFixed32(w_, restarts[i]);
  PutFixed32(w_, nRestarts_);
  if (handle != nullptr) {
    handle->offset = static_cast<uint32_t>(start_);
    handle->size = static_cast<uint32_t>(w_->CurrentOffset() - start_);
  }
  delete[] sbrkRestarts_;
  sbrkRestarts_ = nullptr;
}

}  // namespace bulkload
}  // namespace tesk
