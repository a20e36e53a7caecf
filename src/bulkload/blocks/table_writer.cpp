/*
 * Turns a finished table into write regions, one per call, without copying its bytes: each region
 * points at the chunks of the table's own streams. Init must come first, and the table has to
 * outlive the writing of both regions. The first call also fills in the caller's index handle and
 * moves the offset on to where the data blocks go.
 */
#include "bulkload/blocks/table_writer.h"

#include "platform/check.h"
#include "platform/trace.h"

namespace tesk {
namespace bulkload {

// Going back to the index state lets one writer serve table after table.
void TableWriter::Init(const TableBuilder *table, const PlainFid &fid, uint64_t startOffset,
                       BlockHandle *indexHandle) {
  table_ = table;
  fid_ = fid;
  offset_ = startOffset;
  indexHandle_ = indexHandle;
  state_ = kStateGetIndexBlock;
}

const char *TableWriter::StateName(int state) {
  switch (state) {
    case kStateGetIndexBlock: return "StateGetIndexBlock";
    case kStateGetDataBlock: return "StateGetDataBlock";
    default: return "Invalid";
  }
}

void TableWriter::GetNextRegion(WriteRegion *region) {
  TESK_CHECK_TEXT(state_ == kStateGetIndexBlock || state_ == kStateGetDataBlock,
                  "Invalid table writer state");
  region->Clear();
  const VecWriter &stream =
      state_ == kStateGetIndexBlock ? table_->index_stream() : table_->data_stream();
  region->offset = offset_;
  region->length = static_cast<uint32_t>(stream.CurrentOffset());
  region->chunks.assign(stream.Chunks(), stream.Chunks() + stream.ChunkCount());
  region->flags |= WriteRegion::kUncompressed;
  if (state_ == kStateGetIndexBlock) {
    indexHandle_->offset = static_cast<uint32_t>(offset_);
    indexHandle_->size = region->length;
    TESK_TRACE(BulkLoadClient, Debug, "Write Idx Block handle on %u.%u.%u as %u-%u", fid_.cid,
               fid_.cinum, fid_.uniq, indexHandle_->offset, indexHandle_->size);
    // An index block of 300 bytes at offset 4096 gives the handle 4096, 300 and puts the data
    // blocks at 4396.
    offset_ += region->length;
    state_ = kStateGetDataBlock;
    return;
  }
  TESK_TRACE(BulkLoadClient, Debug, "Write Data Block handle on %u.%u.%u as %u-%u", fid_.cid,
             fid_.cinum, fid_.uniq, static_cast<uint32_t>(offset_), region->length);
  // State and offset stay as they are, so a further call yields this same region again.
  region->flags |= WriteRegion::kDone;
}

}  // namespace bulkload
}  // namespace tesk
