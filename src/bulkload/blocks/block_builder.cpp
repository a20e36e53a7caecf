#include "bulkload/blocks/block_builder.h"

#include <algorithm>

#include "bulkload/blocks/coding.h"
#include "platform/check.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {
namespace bulkload {

void BlockBuilder::Reset(VecWriter *w) {
  w_ = w;
  start_ = w->CurrentOffset();
  restarts_.assign(1, 0);
  lastKey_.clear();
  counter_ = 0;
  entries_ = 0;
  finished_ = false;
}

void BlockBuilder::Add(std::string_view key, std::string_view value) {
  TESK_CHECK_TEXT(!finished_, "!finished_");
  TESK_CHECK_TEXT(counter_ <= kRestartInterval, "counter_ <= block_restart_interval_");
  TESK_CHECK_TEXT(w_->CurrentOffset() == 0 || CompareKeys(key, lastKey_) > 0,
                  "(fiov_->CurrentOffset() == 0) || Compare(key, last_key_piece) > 0");
  size_t shared = 0;
  if (counter_ < kRestartInterval) {
    const size_t n = std::min(lastKey_.size(), key.size());
    while (shared < n && lastKey_[shared] == key[shared]) ++shared;
  } else {
    restarts_.push_back(static_cast<uint32_t>(w_->CurrentOffset() - start_));
    counter_ = 0;
  }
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

uint64_t BlockBuilder::CurrentSizeEstimate() const {
  return (w_->CurrentOffset() - start_) + 4 * restarts_.size() + 4;
}

bool BlockBuilder::Empty() const {
  TESK_CHECK_TEXT(w_->CurrentOffset() >= start_, "fiov_->CurrentOffset() >= curStartOff_");
  return w_->CurrentOffset() == start_;
}

void BlockBuilder::Finish(BlockHandle *handle) {
  finished_ = true;
  TESK_CHECK_TEXT(!restarts_.empty(), "nRestarts_ > 0");
  for (uint32_t restart : restarts_) PutFixed32(w_, restart);
  PutFixed32(w_, static_cast<uint32_t>(restarts_.size()));
  if (handle != nullptr) {
    handle->offset = static_cast<uint32_t>(start_);
    handle->size = static_cast<uint32_t>(w_->CurrentOffset() - start_);
  }
}

}  // namespace bulkload
}  // namespace tesk
