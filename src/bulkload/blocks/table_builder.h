// Cuts a sorted key/value sequence into data blocks under one index block.
// A data block closes once its size estimate reaches the block size and it
// holds at least 10 entries; the index block maps a separator key of each
// data block to its 8-byte handle (offset from the start of the data
// blocks, size). The data blocks end with the 8 bytes of an empty block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bulkload/blocks/block_builder.h"
#include "bulkload/blocks/vec_writer.h"

namespace tesk {
namespace bulkload {

class TableBuilder {
 public:
  static constexpr int kMinBlockEntries = 10;

  explicit TableBuilder(uint64_t blockSize);
  TableBuilder(const TableBuilder &) = delete;
  TableBuilder &operator=(const TableBuilder &) = delete;
  // The table must be finished.
  ~TableBuilder();

  // Keys must increase.
  void Add(std::string_view key, std::string_view value);
  // Closes the table; its size in bytes (index block + data blocks).
  uint64_t Finish();

  const VecWriter &index_stream() const { return index_; }
  const VecWriter &data_stream() const { return data_; }
  uint64_t entries() const { return entries_; }

 private:
  void Flush();

  const uint64_t blockSize_;
  VecWriter index_;
  VecWriter data_;
  BlockBuilder dataBlock_;
  BlockBuilder indexBlock_;
  std::string lastKey_;
  BlockHandle pending_;
  uint64_t entries_ = 0;
  bool pendingIndexEntry_ = false;
  bool finished_ = false;
};

}  // namespace bulkload
}  // namespace tesk
