/*
 * Splits sorted entries into data blocks in one writer and builds an index block over them in
 * another. A flushed block's index entry waits in pending_ until the next key is known, so that
 * its separator can be short. Finish must be called once, after the last Add.
 */
#include "bulkload/blocks/table_builder.h"

#include "bulkload/blocks/key_separator.h"
#include "platform/check.h"

namespace tesk {
namespace bulkload {

TableBuilder::TableBuilder(uint64_t blockSize) : blockSize_(blockSize), index_(8192), data_(8192) {
  indexBlock_.Reset(&index_);
  dataBlock_.Reset(&data_);
}

TableBuilder::~TableBuilder() { TESK_CHECK_TEXT(finished_, "finished_"); }

void TableBuilder::Add(std::string_view key, std::string_view value) {
  TESK_CHECK_TEXT(!finished_, "!finished_");
  // Has to run before lastKey_ takes the new key: up to here it is still the last key of the
  // flushed block.
  if (pendingIndexEntry_) {
    FindShortestSeparator(&lastKey_, key);
    std::string handle;
    pending_.EncodeTo(&handle);
    indexBlock_.Add(lastKey_, handle);
    pendingIndexEntry_ = false;
  }
  lastKey_.assign(key.data(), key.size());
  ++entries_;
  dataBlock_.Add(key, value);
  // Size alone does not end a block; with few large entries it grows on until it has
  // kMinBlockEntries.
  if (dataBlock_.CurrentSizeEstimate() >= blockSize_ && dataBlock_.entries() >= kMinBlockEntries) {
    Flush();
  }
}

void TableBuilder::Flush() {
  if (dataBlock_.Empty()) return;
  TESK_CHECK_TEXT(!pendingIndexEntry_, "!pending_index_entry");
  dataBlock_.Finish(&pending_);
  dataBlock_.Reset(&data_);
  pendingIndexEntry_ = true;
}

uint64_t TableBuilder::Finish() {
  TESK_CHECK_TEXT(!finished_, "!finished_");
  Flush();
  finished_ = true;
  if (pendingIndexEntry_) {
    // No key follows the last block, so its index key needs no upper limit.
    FindShortSuccessor(&lastKey_);
    std::string handle;
    pending_.EncodeTo(&handle);
    indexBlock_.Add(lastKey_, handle);
    pendingIndexEntry_ = false;
  }
  // Flush has left an empty block open, which must still be finished to satisfy its destructor.
  // Its 8 bytes go into data_ and count in the returned size, but no index entry points to them.
  dataBlock_.Finish(nullptr);
  indexBlock_.Finish(nullptr);
  return index_.CurrentOffset() + data_.CurrentOffset();
}

}  // namespace bulkload
}  // namespace tesk
