// Hands a finished table to a file writer as two regions: the index block
// at the start offset, then the data blocks right behind it (marked done).
#pragma once

#include <cstdint>

#include "bulkload/blocks/block_handle.h"
#include "bulkload/blocks/table_builder.h"
#include "bulkload/blocks/write_region.h"
#include "fs/cache/plain_fid.h"

namespace tesk {
namespace bulkload {

class TableWriter {
 public:
  enum State { kStateGetIndexBlock = 0, kStateGetDataBlock = 1 };

  void Init(const TableBuilder *table, const PlainFid &fid, uint64_t startOffset,
            BlockHandle *indexHandle);
  void GetNextRegion(WriteRegion *region);
  static const char *StateName(int state);

 private:
  const TableBuilder *table_ = nullptr;
  PlainFid fid_;
  uint64_t offset_ = 0;
  BlockHandle *indexHandle_ = nullptr;
  int state_ = kStateGetIndexBlock;
};

}  // namespace bulkload
}  // namespace tesk
