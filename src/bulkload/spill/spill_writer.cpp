/*
 * Turns a spill into a sequence of file regions with a small state machine. Init builds the key
 * index and bloom filter and fixes the offsets, UpdateSpillFid starts the map entry, and each
 * GetNextRegion call runs the step that state_ names. The steps share primary_: the family step
 * adds the value offsets, the header step freezes the copy that goes into the file, and the last
 * step adds usage and bloom bytes to the in-memory entry only. The steps must therefore run in
 * this order, values before metadata.
 */
#include "bulkload/spill/spill_writer.h"

#include <cstring>
#include <limits>

#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace bulkload {

namespace {

// Space usage counts data in logical blocks of 8 KiB.
constexpr uint64_t kLogicalBlock = 8192;

// iovec takes a non-const pointer. Only the address is kept, so what it points at has to outlive
// the caller's write; that is why the header and map entry bytes are members and not locals.
iovec Chunk(const void *p, size_t n) { return iovec{const_cast<void *>(p), n}; }

}  // namespace

SpillWriter::SpillWriter() : bloomBits_(kMaxBloomLen) {}

SpillWriter::~SpillWriter() { Release(); }

const char *SpillWriter::StateName(int state) {
  switch (state) {
    case kStateUpdateSpillFid: return "StateUpdateSpillFid";
    case kStateGetFamily: return "StateGetFamily";
    case kStateGetSpillHeader: return "StateGetSpillHeader";
    case kStateGetKeyIndex: return "StateGetKeyIndex";
    case kStateGetSpillMapEntry: return "StateGetSpillMapEntry";
    case kStateCreateBloomFilterInSortedBucket: return "StateCreateBloomFilterInSortedBucket";
    case kStateUpdateSpillMapEntry: return "StateUpdateSpillMapEntry";
    default: return "Invalid";
  }
}

int SpillWriter::Init(Spill *spill, TimeRangeTable *timeRanges, const SpillWriterOptions &options,
                      bool *needsNewFile) {
  spill_ = spill;
  timeRanges_ = timeRanges;
  options_ = options;
  segment_.Clear();
  if (options.segmentFid != nullptr) {
    segment_ = *options.segmentFid;
    TESK_TRACE(BulkLoadClient, Debug, "Init writing the spill for segfid %u.%u.%u, spillId %u",
               segment_.cid(), segment_.cinum(), segment_.uniq(), options.spillId);
  }
  *needsNewFile = true;
  // Clears the block counts too, so AddLogicalBlocks has an effect only when called after Init.
  std::memset(counters_, 0, sizeof(counters_));
  state_ = lastState_ = kStateUpdateSpillFid;
  familyCursor_ = 0;
  primary_.Clear();
  extension_.Clear();
  split_ = false;
  header_ = SpillHeader{};

  bloom_ = SizeBloom(spill->row_count(), options.bloomInFile);
  std::memset(bloomBits_.data(), 0, bloom_.length);
  table_ = std::make_unique<TableBuilder>(kKeyIndexBlockSize);
  for (const SpillRow *row = spill->rows(); row != nullptr; row = row->next) {
    BloomAdd(bloomBits_.data(), bloom_.length, bloom_.probes, row->Key());
    table_->Add(row->Key(), row->Entry());
  }
  // The key index is finished before anything is placed, because its exact length decides where
  // the map entry, the bloom filter and possibly the values go.
  keyIndexLen_ = static_cast<uint32_t>(table_->Finish());
  metaLen_ = keyIndexLen_;
  headerLen_ = 0;
  if (options.writeHeader) {
    headerLen_ = kSpillHeaderLen;
    metaLen_ += kSpillHeaderLen + kMapEntryArea;
  }
  if (options.bloomInFile) metaLen_ += bloom_.length;

  // The existing file takes the spill only when it lies in the segment's
  // container: without a segment there is none to match.
  const bool append =
      options.existingFid != nullptr && options.spillId != 1 && options.segmentFid != nullptr &&
      options.existingFid->cid() == segment_.cid() &&
      RoundUp(options.existingValueEnd, kClusterSize) + spill->value_bytes() <= kAppendValueLimit &&
      RoundUp(options.existingMetaEnd, kMetaAlign) + metaLen_ <= kFamilyStartMin;
  if (append) {
    // Metadata of an appended spill starts on the next 8 KiB boundary, and base_ points past its
    // header: with existing metadata ending at 10000 the header goes to 16384 and the key index to
    // 16396.
    base_ = RoundUp(options.existingMetaEnd, kMetaAlign) + headerLen_;
    // An end of 0 means the file holds no values yet, so they begin at 512 KiB as in a new file.
    familyStart_ = options.existingValueEnd == 0 ? kFamilyStartMin
                                                 : RoundUp(options.existingValueEnd, kClusterSize);
  } else {
    base_ = headerLen_;
    // Values start at 512 KiB unless the metadata reaches that far: 600000 bytes of metadata move
    // them to 655360, the next 64 KiB boundary.
    familyStart_ = metaLen_ < kFamilyStartMin ? kFamilyStartMin : RoundUp(metaLen_, kClusterSize);
  }
  valueOffset_ = familyStart_;
  if (append) {
    *needsNewFile = false;
    UpdateSpillFid(*options.existingFid);
  }
  return 0;
}

// Runs once per Init. When Init chose to append it has already made this call and moved state_ on,
// so a second call by the caller trips the check.
void SpillWriter::UpdateSpillFid(const fs::FidMsg &fid) {
  TESK_CHECK_TEXT(state_ == kStateUpdateSpillFid, "state_ == StateUpdateSpillFid");
  fid_ = ToPlainFid(fid);
  primary_.Clear();
  *primary_.mutable_fid() = fid;
  primary_.set_bloombitsperkey(bloom_.bitsPerKey);
  primary_.set_keyindexoffset(static_cast<uint32_t>(base_));
  primary_.set_keyindexlength(keyIndexLen_);
  primary_.set_num4(static_cast<uint32_t>(table_->index_stream().CurrentOffset()));
  primary_.set_fmtversion(static_cast<uint32_t>(spill_->format()));
  if (options_.bloomInFile) {
    primary_.set_bloomsize(bloom_.length);
    // A provisional offset: the family entries are still to come and will make the map entry
    // longer. GetSpillHeader computes it again once they are in.
    primary_.set_bloomoffset(0);
    primary_.set_bloomoffset(
        static_cast<uint32_t>(base_ + keyIndexLen_ + primary_.ByteSizeLong()));
  }
  if (spill_->has_backing()) *primary_.mutable_backingbucketfid() = spill_->backing_bucket();
  // A negative value means there is none, and the field is left out.
  if (spill_->optional_value() >= 0)
    primary_.set_num16(static_cast<uint64_t>(spill_->optional_value()));
  if (spill_->keep_row_meta()) {
    primary_.set_hasrowmetainfo(true);
    primary_.set_spilltime(spill_->creation_ms());
  }
  familyCursor_ = 0;
  state_ = kStateGetFamily;
  if (options_.segmentFid != nullptr) {
    TESK_TRACE(BulkLoadClient, Debug, "Updating the spillfid %u.%u.%u for segfid %u.%u.%u",
               fid.cid(), fid.cinum(), fid.uniq(), segment_.cid(), segment_.cinum(),
               segment_.uniq());
  }
}

// `type` may be left untouched when the answer is false, so the caller reads it only after true.
// Compression type 31 counts as off, the same as a family without a setting.
bool SpillWriter::Compressed(const SpillFamily &family, uint32_t *type) const {
  TableSchemaBase *schema = spill_->schema();
  if (schema->IgnoreCompression()) return false;
  const fs::SchemaFamily *settings = schema->GetSchemaFamily(family.id);
  if (settings == nullptr || !settings->has_compression()) return false;
  *type = static_cast<uint32_t>(settings->compression());
  return *type != kFileCompressionOff;
}

// Describes at most one value region per call and resumes at familyCursor_. Families without bytes
// get no entry. Those that need no region (backed or fully inline) get their entry and the loop
// moves on, so one call can pass several families.
void SpillWriter::GetFamily(WriteRegion *region) {
  auto &families = spill_->families();
  while (familyCursor_ < families.size()) {
    SpillFamily &family = families[familyCursor_++];
    if (family.bytes == 0) continue;
    fs::SpillMapEntry::FamilyEntry *entry = primary_.add_families();
    entry->set_familyid(family.id);
    if (spill_->format() > 0) {
      FamilyTimeRange *range = timeRanges_->Find(family.id);
      if (range != nullptr) {
        // A family whose cells all carry the latest time never moved its
        // range from its start: that is no inverted range.
        const bool unmoved = range->minTs == std::numeric_limits<int64_t>::max() &&
                             range->maxTs == std::numeric_limits<int64_t>::min();
        TESK_CHECK_TEXT(unmoved || range->minTs <= range->maxTs,
                        "fi->timeRange.mints() <= fi->timeRange.maxts()");
        // An unmoved range is stored as it stands, with its ends inverted; CombinedTimeRange then
        // takes nothing from it, since neither end can widen the result.
        entry->mutable_timerange()->set_minstamp(range->minTs);
        entry->mutable_timerange()->set_maxstamp(range->maxTs);
        TESK_TRACE(BulkLoadClient, Debug, "Set time range %lld %lld for famId %d %u.%u.%u",
                   static_cast<long long>(range->minTs), static_cast<long long>(range->maxTs),
                   family.id, fid_.cid, fid_.cinum, fid_.uniq);
      }
    }
    // The values already lie in the backing bucket: the entry records their place there, and no
    // region is produced.
    if (spill_->has_backing()) {
      entry->set_offset(static_cast<uint32_t>(family.firstOffset));
      entry->set_length(static_cast<uint32_t>(family.bytes));
      continue;
    }
    const uint64_t length = family.values.CurrentOffset();
    // The entry stays in the map without offset or length, so the family is still listed with its
    // time range.
    if (length == 0) continue;  // every value sits inline
    uint32_t type = 0;
    const bool compressed = Compressed(family, &type);
    // A compressed region starts and ends on 64 KiB boundaries. With valueOffset_ at 524288 and
    // 100000 bytes, the data ends at 624288, padLen is 31072 and the next region starts at 655360.
    // Uncompressed, the next one would start right at 624288 with no padding.
    if (compressed) valueOffset_ = RoundUp(valueOffset_, kClusterSize);
    entry->set_offset(static_cast<uint32_t>(valueOffset_));
    entry->set_length(static_cast<uint32_t>(length));
    uint64_t next = valueOffset_ + length;
    if (compressed) next = RoundUp(next, kClusterSize);
    region->offset = valueOffset_;
    region->length = static_cast<uint32_t>(length);
    region->padLen = static_cast<uint32_t>(compressed ? next - (valueOffset_ + length) : 0);
    region->chunks.assign(family.values.Chunks(),
                          family.values.Chunks() + family.values.ChunkCount());
    region->flags |= compressed ? WriteRegion::kCompress : WriteRegion::kUncompressed;
    region->compressionType = static_cast<uint8_t>(compressed ? type : 0);
    TESK_TRACE(BulkLoadClient, Debug, "SpillWrite: fid %u.%u.%u off 0x%llx, len %u, padLen %u",
               fid_.cid, fid_.cinum, fid_.uniq, static_cast<unsigned long long>(valueOffset_),
               region->length, region->padLen);
    valueOffset_ = next;
    return;
  }
  // Reached only when no family is left. The region is empty and carries just the flush, which
  // separates the values from the metadata that follows.
  region->flags |= WriteRegion::kFlush;
  TESK_TRACE(BulkLoadClient, Debug, "SpillWrite: fid %u.%u.%u family write done", fid_.cid,
             fid_.cinum, fid_.uniq);
  state_ = kStateGetSpillHeader;
}

// Replaces the container id only where it equals `segmentCid`; a fid in another container, such as
// that of a backing bucket, keeps its own.
void SpillWriter::ApplyPlaceholder(fs::FidMsg *fid, uint32_t segmentCid) const {
  if (fid->cid() == segmentCid) fid->set_cid(kPlaceholderCid);
}

// Needs the complete family list, since it fixes the size of the stored map entry. Without
// writeHeader it returns an empty region but still prepares the key index step.
int SpillWriter::GetSpillHeader(WriteRegion *region) {
  if (options_.containerPlaceholder) {
    ApplyPlaceholder(primary_.mutable_fid(), segment_.cid());
    if (primary_.has_backingbucketfid()) {
      ApplyPlaceholder(primary_.mutable_backingbucketfid(), segment_.cid());
    }
  }
  if (!options_.identity.empty()) primary_.set_tableuuid(options_.identity);
  size_t size = primary_.ByteSizeLong();
  if (options_.bloomInFile) {
    // Comparing the fid with its own cid makes the replacement certain, even without
    // containerPlaceholder; the backing fid changes only when it shares that container. The size
    // is taken again because the new id may encode to a different length.
    const uint32_t own = primary_.fid().cid();
    ApplyPlaceholder(primary_.mutable_fid(), own);
    if (primary_.has_backingbucketfid()) ApplyPlaceholder(primary_.mutable_backingbucketfid(), own);
    size = primary_.ByteSizeLong();
    primary_.set_bloomoffset(static_cast<uint32_t>(base_ + keyIndexLen_ + size));
  }
  if (options_.writeHeader) {
    // Must come before the serialization: entryBytes_ holds exactly 2016 bytes, and the metadata
    // layout reserved no more. The limit also keeps the length within the header's 16-bit field.
    if (size > kMapEntryArea) {
      TESK_TRACE(BulkLoadClient, Error, "SpillMapEntry of %d bytes exceeds its %d-byte area",
                 static_cast<int>(size), static_cast<int>(kMapEntryArea));
      return kInvalid;
    }
    header_.keyIndexLen = keyIndexLen_;
    header_.spillId = static_cast<uint8_t>(options_.spillId);
    header_.mapEntryLen = static_cast<uint16_t>(size);
    header_.EncodeTo(headerBytes_);
    // The stored copy is frozen here. Usage and bloom bytes are set on primary_ later and so do
    // not appear in the file's map entry.
    primary_.SerializeToArray(entryBytes_, static_cast<int>(size));
    region->offset = base_ - kSpillHeaderLen;
    region->length = kSpillHeaderLen;
    region->chunks.push_back(Chunk(headerBytes_, kSpillHeaderLen));
    region->flags |= WriteRegion::kUncompressed;
    TESK_TRACE(BulkLoadClient, Debug, "SpillWrite Spill header fid %u.%u.%u off 0x%x, len %u",
               fid_.cid, fid_.cinum, fid_.uniq, static_cast<uint32_t>(region->offset),
               region->length);
  }
  // tableWriter_ gets a plain pointer to the table owned by table_, so Release must wait until the
  // key index regions are written.
  tableWriter_.Init(table_.get(), fid_, base_, &indexHandle_);
  keyIndexDone_ = false;
  state_ = kStateGetKeyIndex;
  return 0;
}

void SpillWriter::GetKeyIndex(WriteRegion *region) {
  if (!keyIndexDone_) {
    tableWriter_.GetNextRegion(region);
    keyIndexDone_ = region->Has(WriteRegion::kDone);
    // The table writer's done ends only the key index. Passed on, it would tell the caller that
    // the whole spill is finished, and the map entry and bloom steps would not run; keyIndexDone_
    // remembers it instead, and the next call changes the state.
    region->flags &= static_cast<uint8_t>(~(WriteRegion::kFlush | WriteRegion::kDone));
    TESK_TRACE(BulkLoadClient, Debug,
               "SpillWrite key index fid %u.%u.%u off 0x%x, len %u, padLen %u", fid_.cid,
               fid_.cinum, fid_.uniq, static_cast<uint32_t>(region->offset), region->length,
               region->padLen);
    return;
  }
  TESK_TRACE(BulkLoadClient, Debug, "SpillWrite done writing keyindex fid %u.%u.%u", fid_.cid,
             fid_.cinum, fid_.uniq);
  state_ = kStateGetSpillMapEntry;
}

void SpillWriter::GetSpillMapEntry(WriteRegion *region) {
  if (options_.writeHeader) {
    // The entry follows the key index directly: with base_ 12 and an index of 16384 bytes it lies
    // at 16396. It uses the length from the header, which was fixed together with entryBytes_.
    region->offset = base_ + keyIndexLen_;
    region->length = header_.mapEntryLen;
    region->chunks.push_back(Chunk(entryBytes_, header_.mapEntryLen));
    region->flags |= WriteRegion::kUncompressed;
    TESK_TRACE(BulkLoadClient, Debug,
               "SpillWrite SpillMapEntry fid %u.%u.%u off 0x%x, len %u, padLen %u", fid_.cid,
               fid_.cinum, fid_.uniq, static_cast<uint32_t>(region->offset), region->length, 0);
  }
  state_ = kStateCreateBloomFilterInSortedBucket;
}

void SpillWriter::CreateBloom(WriteRegion *region) {
  if (options_.bloomInFile) {
    TESK_TRACE(BulkLoadClient, Debug, "BloomWrite: %u.%u.%u off 0x%x len %lu", fid_.cid, fid_.cinum,
               fid_.uniq, primary_.bloomoffset(), static_cast<unsigned long>(bloom_.length));
    region->offset = primary_.bloomoffset();
    region->length = bloom_.length;
    region->chunks.push_back(Chunk(bloomBits_.data(), bloom_.length));
    region->flags |= WriteRegion::kUncompressed;
  }
  // Set with or without a filter, so the metadata is flushed before the done step.
  region->flags |= WriteRegion::kFlush;
  state_ = kStateUpdateSpillMapEntry;
}

// Writes nothing to the file; it completes the entry that the caller reads through
// GetSpillMapEntry. state_ does not advance, and a further call after done would add the counts
// again.
void SpillWriter::UpdateSpillMapEntry(WriteRegion *region) {
  counters_[2] += spill_->row_count();
  counters_[3] += spill_->flag_count(0);
  counters_[4] += spill_->flag_count(1);
  if (spill_->has_backing()) {
    // Whole blocks only: 20000 bytes count as 2. A backed spill takes both counts from its backing
    // sizes, any other only the first, from its recorded data size.
    counters_[0] += spill_->backing_sizes()[0] / kLogicalBlock;
    counters_[1] += spill_->backing_sizes()[1] / kLogicalBlock;
  } else if (spill_->recorded_data_size() != 0) {
    counters_[0] += spill_->recorded_data_size() / kLogicalBlock;
  }
  fs::SpaceUsage *usage = primary_.mutable_usage();
  usage->Clear();
  usage->set_pages(counters_[0]);
  usage->set_num2(counters_[1]);
  usage->set_numrows(counters_[2]);
  usage->set_num4(counters_[3]);
  usage->set_num8(counters_[4]);
  usage->set_num5(counters_[5]);
  usage->set_num6(counters_[6]);
  usage->set_num7(counters_[7]);
  // The entry carries just the first 1000 bytes of the filter. The copy stays in bounds for a
  // shorter filter too, because the buffer has its full size from construction.
  const std::string bloom(bloomBits_.data(), kBloomInEntry);
  // The entry is split once it has 1016 bytes without the bloom part, as 1016 + 1000 reaches 2016.
  // The bloom bytes then go to the extension, and format 0 is never split.
  if (options_.allowSplit && spill_->format() > 0 &&
      primary_.ByteSizeLong() + kBloomInEntry >= kMapEntryArea) {
    split_ = true;
    extension_.Clear();
    *extension_.mutable_fid() = primary_.fid();
    // Goes back to the real container id, since the header step may have put the placeholder into
    // the primary's fid; the placeholder returns only when the options ask for it.
    extension_.mutable_fid()->set_cid(fid_.cid);
    if (options_.containerPlaceholder) ApplyPlaceholder(extension_.mutable_fid(), segment_.cid());
    extension_.set_bloom(bloom);
    TESK_TRACE(BulkLoadClient, Debug, "splitting spillMapEntry %d spillFid %u.%u.%u size %d",
               static_cast<int>(options_.spillId), fid_.cid, fid_.cinum, fid_.uniq,
               static_cast<int>(primary_.ByteSizeLong()));
  } else {
    primary_.set_bloom(bloom);
  }
  region->flags |= WriteRegion::kDone;
}

int SpillWriter::GetNextRegion(WriteRegion *region) {
  // The steps only add flags and chunks, so anything left from the previous region would mix into
  // this one.
  region->Clear();
  // Noted before the step changes state_, so StateName() names the step that produced the current
  // region.
  lastState_ = state_;
  switch (state_) {
    case kStateGetFamily: GetFamily(region); return 0;
    case kStateGetSpillHeader: return GetSpillHeader(region);
    case kStateGetKeyIndex: GetKeyIndex(region); return 0;
    case kStateGetSpillMapEntry: GetSpillMapEntry(region); return 0;
    case kStateCreateBloomFilterInSortedBucket: CreateBloom(region); return 0;
    case kStateUpdateSpillMapEntry: UpdateSpillMapEntry(region); return 0;
    // Also reached when UpdateSpillFid has not been called yet.
    default: TESK_CHECK_TEXT(false, "invalid spill writer state"); return kInvalid;
  }
}

// Takes counts of blocks, not bytes. They reach the map entry only if added before the last step
// copies the counters.
void SpillWriter::AddLogicalBlocks(uint64_t a, uint64_t b) {
  counters_[0] += a;
  counters_[1] += b;
}

// Drops the key index alone; the map entries and the bloom bits stay readable. Calling it twice
// does no harm.
void SpillWriter::Release() { table_.reset(); }

}  // namespace bulkload
}  // namespace tesk
