// Writing one spill into a new unnamed file of its tablet's container: the
// writer's regions are gathered into runs of contiguous bytes with the same
// storage (compressed with a type, or plain) and each run goes out through
// the client's buffered writes, cut at the file's 8 KiB pages.
#include <algorithm>

#include "bulkload/blocks/vec_writer.h"
#include "bulkload/loader/bulk_load_spill.h"
#include "bulkload/loader/bulk_loader.h"
#include "fs/data/data_path.h"
#include "fs/ops/namespace_client.h"
#include "platform/api_common_error_string.h"
#include "platform/check.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/table_handle.h"

namespace tesk {
namespace bulkload {

namespace {

constexpr uint64_t kPage = 8192;
constexpr uint64_t kSpillChunkSize = 256ULL << 20;  // a spill file is one chunk
// The two subtypes are cast to fs::FileSubType when the file is created: this one for a full load,
// the next for an incremental one.
constexpr int kSubtypeSpill = 4;
constexpr int kSubtypeSortedBucket = 5;

// Monotonic, so a change of the wall clock cannot distort the measured create time.
int64_t NowMs() { return CurrentClock().MonotonicNanos() / 1000000; }

// Runs of a spill file start on 64 KiB boundaries.
bool IsClusterAligned(uint64_t offset) { return offset % (64 * 1024) == 0; }

// The run of bytes gathered for one write.
struct Run {
  // Set from the first region of a run until writeRun has sent it.
  bool open = false;
  // File offset of the run's first byte; the run ends at this plus bytes.CurrentOffset().
  uint64_t offset = 0;
  // Holds just the storage bits, kCompress and kUncompressed, so that flush and done marks do not
  // take part in the comparison of runs.
  uint8_t flags = 0;
  uint8_t compressionType = 0;
  VecWriter bytes{kPage};
};

}  // namespace

// The result is kept in writeError_ as well as returned. A caller that queues the spill again may
// therefore ignore the return value: GatherImport reads write_error() and ends the load before a
// spill without a complete file is sent. A later successful rewrite sets it back to 0.
int BulkLoadSpill::WriteSpill() {
  writeError_ = WriteNewFile();
  return writeError_;
}

// Each call creates a fresh file, also for a spill written before. The order is fixed: the writer
// is initialised, the file created, its fid given to the writer, the file opened, and then the
// writer's regions are pulled until one is marked done. An error at any step returns at once,
// leaving the file incomplete.
int BulkLoadSpill::WriteNewFile() {
  SpillWriterOptions options;
  options.writeHeader = true;
  options.bloomInFile = loader_->incremental();
  options.identity = loader_->table_uuid();
  FlushSpillFile();  // a rewrite leaves the earlier file to the server's clean-up
  bool needsNewFile = true;
  int error = writer_.Init(spill_.get(), &ranges_, options, &needsNewFile);
  if (error != 0) return error;

  const BulkLoadClient &client = loader_->client();
  const PlainFid table = loader_->table()->fid();
  const int64_t createStart = NowMs();
  PlainFid fid;
  // The file is created in the container of the spill's current tablet, so a caller that wants it
  // beside a newly found tablet must refresh the tablet before it calls WriteSpill.
  error = client.names->CreateDanglingWithTimeout(
      tablet_.cid(), &table,
      static_cast<fs::FileSubType>(loader_->incremental() ? kSubtypeSortedBucket : kSubtypeSpill),
      kSpillChunkSize, loader_->credentials(), &fid);
  if (error != 0) {
    TESK_TRACE(
        BulkLoadClient, Error,
        "Failed to create dangling spill with error %s(%lld) for tablet fid %llu.%llu.%llu, incr=%lld",
        ApiCommonErrorString(error), static_cast<long long>(error),
        static_cast<unsigned long long>(tablet_.cid()),
        static_cast<unsigned long long>(tablet_.cinum()),
        static_cast<unsigned long long>(tablet_.uniq()),
        static_cast<long long>(loader_->incremental()));
    return error;
  }
  // Reached after a successful create, so failed ones do not enter the average create time.
  loader_->CountCreate(static_cast<uint32_t>(NowMs() - createStart));
  ToFidMsg(fid, &spillFid_);
  // The writer learns the new fid before the first region is asked for; after a rewrite it would
  // otherwise still hold the fid of the earlier file.
  writer_.UpdateSpillFid(spillFid_);
  file_ = client.names->OpenFidWithParams(fid, nullptr, nullptr, 0, kSpillChunkSize, 0, &error);
  if (file_ == nullptr) {
    // A null file without an error code must not be returned as 0, which would pass for a written
    // spill.
    if (error == 0) error = kEio;
    TESK_TRACE(
        BulkLoadClient, Error,
        "Failed to open dangling spill with error %s(%lld) for spillfid %llu.%llu.%llu tabletfid %llu.%llu.%llu",
        ApiCommonErrorString(error), static_cast<long long>(error),
        static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
        static_cast<unsigned long long>(fid.uniq), static_cast<unsigned long long>(tablet_.cid()),
        static_cast<unsigned long long>(tablet_.cinum()),
        static_cast<unsigned long long>(tablet_.uniq()));
    return error;
  }

  // Starts again at 0 because a rewrite uses the same object, and the count sent with the import
  // must describe the new file alone.
  logicalBlocks_ = 0;
  // Pages written since the writer's last flush point; handed over and cleared there.
  uint64_t pendingBlocks = 0;
  Run savedRegion;
  // Writes the gathered run (at a flush point of the writer when `flush`):
  // 0 or a positive error.
  auto writeRun = [&](bool flush) -> int {
    // A flush point with nothing gathered comes through here too and counts as success.
    const uint64_t length = savedRegion.bytes.CurrentOffset();
    if (!savedRegion.open || length == 0) return 0;
    if (!IsClusterAligned(savedRegion.offset)) return kInvalid;  // the writer keeps runs aligned
    // One write call carries one storage setting, which is why regions stored differently cannot
    // share a run.
    WriteCallerValues caller;
    caller.given = true;
    caller.compress = (savedRegion.flags & WriteRegion::kCompress) != 0;
    caller.compressionType = savedRegion.compressionType;
    const VecWriter &pages = savedRegion.bytes;
    const int64_t written =
        client.data->WriteBuffered(file_, savedRegion.offset, static_cast<uint32_t>(length),
                                   static_cast<int32_t>(pages.ChunkCount()), pages.Chunks(),
                                   caller);
    // Counts the 8 KiB pages the run touches, a partly filled last page included. For offset 65536
    // and length 20000 the sum is (20000 + 8191) / 8192, which gives 3. The part about the offset
    // adds the bytes before the run in its first page, which is 0 for an aligned run.
    pendingBlocks +=
        (savedRegion.offset + length - savedRegion.offset / kPage * kPage + kPage - 1) / kPage;
    const auto c = static_cast<unsigned long long>(fid.cid),
               i = static_cast<unsigned long long>(fid.cinum),
               u = static_cast<unsigned long long>(fid.uniq);
    if (flush) {
      TESK_TRACE(BulkLoadClient, Debug,
                 "Flushing to FID %llu.%llu.%llu offset %u, len %u, numiov %u, numLogicalBlocks %u",
                 c, i, u, static_cast<uint32_t>(savedRegion.offset), static_cast<uint32_t>(length),
                 pages.ChunkCount(), static_cast<uint32_t>(pendingBlocks));
    } else {
      TESK_TRACE(
          BulkLoadClient, Debug,
          "Writing to FID %llu.%llu.%llu offset %u, len %u, numiov %u, numLogicalBlocks %u %d", c,
          i, u, static_cast<uint32_t>(savedRegion.offset), static_cast<uint32_t>(length),
          pages.ChunkCount(), static_cast<uint32_t>(pendingBlocks),
          static_cast<int>(written));
    }
    // Has to follow the traces above, because pages refers to this same VecWriter and its chunk
    // count would be lost. The next run then starts empty.
    savedRegion.bytes.Reset();
    savedRegion.open = false;
    if (written < 0) {
      // The write reports failure as a negated error number; callers of writeRun expect it
      // positive.
      const int failed = static_cast<int>(-written);
      const auto tc = static_cast<unsigned long long>(tablet_.cid()),
                 ti = static_cast<unsigned long long>(tablet_.cinum()),
                 tu = static_cast<unsigned long long>(tablet_.uniq());
      if (flush) {
        TESK_TRACE(
            BulkLoadClient, Error,
            "Failed to flush to spillfile with error %s(%lld) for spillfid %llu.%llu.%llu tabletfid %llu.%llu.%llu",
            ApiCommonErrorString(failed), static_cast<long long>(failed), c, i, u, tc, ti, tu);
      } else {
        TESK_TRACE(
            BulkLoadClient, Error,
            "Failed to write to spillfile with error %s(%lld) for spillfid %llu.%llu.%llu tabletfid %llu.%llu.%llu",
            ApiCommonErrorString(failed), static_cast<long long>(failed), c, i, u, tc, ti, tu);
      }
      return failed;
    }
    return 0;
  };

  WriteRegion region;
  // A region may carry data, a flush mark and a done mark at once. They are handled in that order,
  // so the bytes of a region are gathered before its own flush writes them out.
  for (;;) {
    if ((error = writer_.GetNextRegion(&region)) != 0) return error;
    TESK_TRACE(BulkLoadClient, Debug, "Spill state %s len=%lld off=%lld flush=%lld vw=%lld sr=%lld",
               writer_.StateName(), static_cast<long long>(region.length),
               static_cast<long long>(region.offset),
               static_cast<long long>(region.Has(WriteRegion::kFlush)),
               static_cast<long long>(savedRegion.bytes.CurrentOffset()),
               static_cast<long long>(savedRegion.offset));
    if (region.length > 0) {
      const uint8_t storage = region.flags & (WriteRegion::kCompress | WriteRegion::kUncompressed);
      // A region joins when it starts exactly where the run ends and is stored the same way. A run
      // at 65536 holding 8192 bytes takes a region at 73728; one at 131072, or with another
      // compression type, starts a new run.
      const bool joins = savedRegion.open &&
                         savedRegion.offset + savedRegion.bytes.CurrentOffset() == region.offset &&
                         savedRegion.flags == storage &&
                         savedRegion.compressionType == region.compressionType;
      if (!joins) {
        // The old run goes out before its fields are overwritten. For the first region no run is
        // open and the call does nothing.
        if ((error = writeRun(false)) != 0) return error;
        savedRegion.open = true;
        savedRegion.offset = region.offset;
        savedRegion.flags = storage;
        savedRegion.compressionType = region.compressionType;
      }
      // The chunks may hold more than the region's length, so the copy is capped: a length of
      // 10000 over two chunks of 8192 takes 8192 bytes and then 1808.
      uint64_t left = region.length;
      for (const iovec &chunk : region.chunks) {
        const uint64_t take = std::min<uint64_t>(left, chunk.iov_len);
        savedRegion.bytes.Append(chunk.iov_base, take);
        left -= take;
      }
    }
    if (region.Has(WriteRegion::kFlush)) {
      if ((error = writeRun(true)) != 0) return error;
      TESK_TRACE(
          BulkLoadClient, Debug, "Writing to FID %llu.%llu.%llu updating numLogicalBlocks %u",
          static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
          static_cast<unsigned long long>(fid.uniq), static_cast<uint32_t>(pendingBlocks));
      // Passes on the pages of this stretch alone, before the next region is requested.
      // logicalBlocks_ adds up the stretches to the file's total, which GatherImport puts into the
      // request.
      writer_.AddLogicalBlocks(0, pendingBlocks);
      logicalBlocks_ += pendingBlocks;
      pendingBlocks = 0;
    }
    // Tested last, so that the data and flush of the final region are not skipped.
    if (region.Has(WriteRegion::kDone)) break;
  }
  // The writer ends with a flush point: nothing is left to write.
  TESK_CHECK_TEXT(savedRegion.bytes.CurrentOffset() == 0, "vecWriter.CurrentOffset() == 0");
  // The file stays open on success; GatherImport flushes it through FlushSpillFile before the
  // import request goes out.
  client.data->FlushBuffers(file_, nullptr, false);
  // GatherImport still reads the map entry and the header from the writer after this, so a release
  // must keep both usable.
  writer_.Release();
  TESK_TRACE(
      BulkLoadClient, Debug,
      "Successfully completed write to spillfile with spillfid %llu.%llu.%llu tabletfid %llu.%llu.%llu numLogicalBlocks %lu",
      static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
      static_cast<unsigned long long>(fid.uniq), static_cast<unsigned long long>(tablet_.cid()),
      static_cast<unsigned long long>(tablet_.cinum()),
      static_cast<unsigned long long>(tablet_.uniq()), static_cast<unsigned long>(logicalBlocks_));
  return 0;
}

}  // namespace bulkload
}  // namespace tesk
