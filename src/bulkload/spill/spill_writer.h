// Lays one finished spill out as a spill file. It writes nothing itself:
// each GetNextRegion call describes the next piece (offset, length, the
// memory holding it, compressed or not) and the caller writes it. Before
// the first region it builds the key index and the bloom filter and fixes
// every offset. Regions of a new file with a header, in order: each family
// value region from 512 KiB (or past a larger metadata area) on, an empty
// flush, the header at 0, the index block, the data blocks, an empty step,
// the map entry, the bloom filter (or an empty flush), an empty done.
// The memory a region points at stays valid until the writer is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bulkload/blocks/block_handle.h"
#include "bulkload/blocks/table_builder.h"
#include "bulkload/blocks/table_writer.h"
#include "bulkload/blocks/write_region.h"
#include "bulkload/spill/bloom_filter.h"
#include "bulkload/spill/family_time_range.h"
#include "bulkload/spill/spill.h"
#include "bulkload/spill/spill_format.h"
#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {
namespace bulkload {

struct SpillWriterOptions {
  bool writeHeader = true;
  const fs::FidMsg *segmentFid = nullptr;
  uint32_t spillId = 0;
  // An existing spill file to append into, with the ends of its metadata
  // and of its value regions.
  const fs::FidMsg *existingFid = nullptr;
  uint64_t existingMetaEnd = 0;
  uint64_t existingValueEnd = 0;
  bool allowSplit = false;
  bool containerPlaceholder = false;
  bool bloomInFile = false;
  std::string identity;  // the table's UUID bytes
};

class SpillWriter {
 public:
  enum State {
    kStateUpdateSpillFid = 0,
    kStateGetFamily = 1,
    kStateGetSpillHeader = 2,
    kStateGetKeyIndex = 3,
    kStateGetSpillMapEntry = 4,
    kStateCreateBloomFilterInSortedBucket = 5,
    kStateUpdateSpillMapEntry = 6,
  };

  SpillWriter();
  ~SpillWriter();
  SpillWriter(const SpillWriter &) = delete;
  SpillWriter &operator=(const SpillWriter &) = delete;

  // Builds the key index and the bloom filter and places the spill: 0.
  // `needsNewFile` is false when the spill goes into the existing file (the
  // writer then takes that file's fid itself).
  int Init(Spill *spill, TimeRangeTable *timeRanges, const SpillWriterOptions &options,
           bool *needsNewFile);
  // Once, after the file exists and before the first region.
  void UpdateSpillFid(const fs::FidMsg &fid);
  // Fills the next region; 0, or 22 when the map entry outgrows its
  // 2016-byte area. Called until a region carries kDone.
  int GetNextRegion(WriteRegion *region);
  const char *StateName() const { return StateName(lastState_); }
  static const char *StateName(int state);
  // Valid after done.
  const fs::SpillMapEntry &GetSpillMapEntry() const { return primary_; }
  const fs::SpillMapEntry *GetSpillMapEntryExtn() const { return split_ ? &extension_ : nullptr; }
  void AddLogicalBlocks(uint64_t a, uint64_t b);
  void Release();

  const SpillHeader &header() const { return header_; }
  uint64_t family_start() const { return familyStart_; }
  uint32_t key_index_len() const { return keyIndexLen_; }
  uint64_t base() const { return base_; }
  uint32_t bloom_len() const { return bloom_.length; }
  const char *bloom_bits() const { return bloomBits_.data(); }

 private:
  void GetFamily(WriteRegion *region);
  int GetSpillHeader(WriteRegion *region);
  void GetKeyIndex(WriteRegion *region);
  void GetSpillMapEntry(WriteRegion *region);
  void CreateBloom(WriteRegion *region);
  void UpdateSpillMapEntry(WriteRegion *region);
  void ApplyPlaceholder(fs::FidMsg *fid, uint32_t segmentCid) const;
  bool Compressed(const SpillFamily &family, uint32_t *type) const;

  Spill *spill_ = nullptr;
  TimeRangeTable *timeRanges_ = nullptr;
  SpillWriterOptions options_;
  fs::FidMsg segment_;
  int state_ = kStateUpdateSpillFid;
  int lastState_ = kStateUpdateSpillFid;
  size_t familyCursor_ = 0;
  uint64_t counters_[8] = {};
  SpillHeader header_;
  uint32_t headerLen_ = 0;
  fs::SpillMapEntry primary_;
  fs::SpillMapEntry extension_;
  bool split_ = false;
  BloomSizing bloom_;
  std::vector<char> bloomBits_;  // kMaxBloomLen bytes, the first bloom_.length used
  PlainFid fid_;
  uint32_t keyIndexLen_ = 0;
  uint64_t base_ = 0;
  uint64_t metaLen_ = 0;
  uint64_t familyStart_ = 0;
  uint64_t valueOffset_ = 0;
  std::unique_ptr<TableBuilder> table_;
  TableWriter tableWriter_;
  BlockHandle indexHandle_;
  bool keyIndexDone_ = false;
  char headerBytes_[kSpillHeaderLen] = {};
  char entryBytes_[kMapEntryArea] = {};  // the primary entry as stored in the file
};

}  // namespace bulkload
}  // namespace tesk
