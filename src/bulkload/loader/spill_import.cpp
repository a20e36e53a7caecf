// Importing written spills: one request per tablet (a segment request of
// every spill of the batch's next tablet in full mode, one bucket in
// incremental mode), then per
// spill: done, busy (six 20-second pauses, then a fresh tablet and a new
// file), wrong or stale tablet (looked up again), split (the spill is cut
// at the split key into two new spill files) or failed.
#include <string>
#include <vector>

#include "bulkload/loader/bulk_load_spill.h"
#include "bulkload/loader/bulk_loader.h"
#include "bulkload/spill/spill_data_iterator.h"
#include "platform/api_common_error_string.h"
#include "platform/check.h"
#include "platform/clock.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/bulk_import_rpc.h"
#include "table/key_log_text.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace bulkload {

namespace {

// The answer that a tablet has split arrives under this general error number; SettleSpill gives it
// that meaning.
constexpr int kSplit = kBadFileState;
// Ends the load when a reply does not list one result per spill.
constexpr int kBadReply = kEio;
constexpr int kBusyPauses = 6;
// Six of these pauses make two minutes of waiting before a busy spill is rewritten.
constexpr int64_t kBusyPauseNanos = 20LL * 1000 * 1000 * 1000;
constexpr int64_t kSlowImportMs = 60000;

// Monotonic, as it measures how long a request took.
int64_t NowMs() { return CurrentClock().MonotonicNanos() / 1000000; }

// Expands to six arguments for six %llu in a row, tablet fid first and spill file fid second. The
// argument is evaluated six times, so pass a plain pointer.
#define TESK_SPILL_FIDS(s)                                                   \
  static_cast<unsigned long long>((s)->tablet().cid()),                      \
      static_cast<unsigned long long>((s)->tablet().cinum()),                \
      static_cast<unsigned long long>((s)->tablet().uniq()),                 \
      static_cast<unsigned long long>((s)->spill_fid().cid()),               \
      static_cast<unsigned long long>((s)->spill_fid().cinum()),             \
      static_cast<unsigned long long>((s)->spill_fid().uniq())

// The same two fids for the lines that name the spill's file first.
#define TESK_SPILL_THEN_TABLET(s)                                            \
  static_cast<unsigned long long>((s)->spill_fid().cid()),                   \
      static_cast<unsigned long long>((s)->spill_fid().cinum()),             \
      static_cast<unsigned long long>((s)->spill_fid().uniq()),              \
      static_cast<unsigned long long>((s)->tablet().cid()),                  \
      static_cast<unsigned long long>((s)->tablet().cinum()),                \
      static_cast<unsigned long long>((s)->tablet().uniq())

// A spill whose file could not be written (a rewrite, or a part of a split).
void LogSpillWriteFailure(BulkLoadSpill *spill, int error) {
  TESK_TRACE(BulkLoadClient, Error,
             "Failed to write to fill for spill %llu.%llu.%llu, tablet fid %llu.%llu.%llu error %u",
             static_cast<unsigned long long>(spill->spill_fid().cid()),
             static_cast<unsigned long long>(spill->spill_fid().cinum()),
             static_cast<unsigned long long>(spill->spill_fid().uniq()),
             static_cast<unsigned long long>(spill->tablet().cid()),
             static_cast<unsigned long long>(spill->tablet().cinum()),
             static_cast<unsigned long long>(spill->tablet().uniq()),
             static_cast<uint32_t>(error));
}

}  // namespace

// Owns the batch's spills and returns with none left: each is freed after its import or, on an
// error, by this call or the ones below it. ImportRequest takes the leading spills of one tablet,
// and those to be tried again go back to the front. The caller must not hold mutex_, because
// CountImport and SettleSpill lock it. The outcome is not returned; a failure reaches the workers
// through SetError.
void BulkLoader::ImportSpills(SpillList *batch) {
  // Shared by all requests of this batch, so that the pauses add up across retries.
  int busyCount = 0;
  while (batch->count > 0) {
    SpillList retry;
    const int error = ImportRequest(batch, &retry, &busyCount);
    if (error != 0) {
      SetError(error);
      // ImportRequest has freed the spills it still held; the ones already queued again and the
      // ones never sent remain, and are freed here.
      FreeList(&retry);
      FreeList(batch);
      return;
    }
    batch->PushFront(&retry);
  }
}

// What one request needs. Either segments or bucket is filled, depending on the mode.
struct BulkLoader::ImportBatch {
  // Owned by the request until each spill is settled. The order matters: results are matched to
  // spills by position.
  std::vector<BulkLoadSpill *> sent;
  fs::ImportSegmentRequest segments;
  fs::ImportBucketRequest bucket;
  // Sum of the spills' sizes, used for the statistics.
  uint64_t dataSize = 0;
  // Copied from the first spill; the others must have the same tablet to be added.
  fs::FidMsg tablet;
};

// The server's answer for one spill, 0 meaning imported. The split key is read for kSplit alone
// and may be empty even then.
struct BulkLoader::SpillResult {
  int32_t status = 0;
  std::string splitKey;
};

// Gathers, sends, then settles the spills one by one. On an error it frees the spills still in its
// hands; those that SettleSpill put into retry are left to the caller.
int BulkLoader::ImportRequest(SpillList *batch, SpillList *retry, int *busyCount) {
  ImportBatch request;
  std::vector<BulkLoadSpill *> &sent = request.sent;
  // Frees the request's spills that were not handed on.
  auto fail = [&](int error, size_t from) {
    for (size_t i = from; i < sent.size(); ++i) Free(sent[i]);
    return error;
  };
  // Spills enter sent before anything about them can fail, so freeing from index 0 covers the one
  // that failed too.
  if (const int error = GatherImport(batch, &request)) return fail(error, 0);
  std::vector<SpillResult> results;
  if (const int error = SendImport(&request, &results)) return fail(error, 0);
  // Relies on SendImport having filled one result per spill whenever it returns 0.
  for (size_t i = 0; i < sent.size(); ++i) {
    bool handedOn = false;
    if (const int error = SettleSpill(sent[i], results[i], retry, busyCount, &handedOn)) {
      // Spills before i are settled and must not be touched again. If the third of five fails, i
      // is 2 and spills 2 to 4 are freed, or just 3 and 4 when the third was handed on.
      return fail(error, handedOn ? i + 1 : i);
    }
  }
  return 0;
}

// Takes the batch's next spills of one tablet into the request (in full
// mode all of them: a batch that retries split spills may hold more than
// a worker's 16; one in incremental mode), each flushed to its file.
int BulkLoader::GatherImport(SpillList *batch, ImportBatch *request) {
  std::vector<BulkLoadSpill *> &sent = request->sent;
  fs::FidMsg &tablet = request->tablet;
  // A bucket request has room for one spill, hence the limit in incremental mode.
  while (batch->count > 0 && !(incremental_ && sent.size() == 1)) {
    BulkLoadSpill *spill = batch->head;
    // Looks at the head before popping it, so a spill of another tablet stays in the batch for the
    // next request. Only neighbours are grouped: tablets A, A, B, A take three requests.
    if (!sent.empty() && ToPlainFid(spill->tablet()) != ToPlainFid(tablet)) break;
    batch->Pop();
    sent.push_back(spill);
    if (sent.size() == 1) tablet = spill->tablet();
    TESK_TRACE(
        BulkLoadClient, Debug,
        "\"Sending import req for spill \"tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu",
        KeyLogText(spill->FirstKey()).c_str(), KeyLogText(spill->LastKey()).c_str(),
        TESK_SPILL_FIDS(spill));
    request->dataSize += spill->spill().Size();
    // A rewrite that failed left no complete file to import: the load
    // fails with its error rather than import what is not there.
    if (const int error = spill->write_error()) {
      LogSpillWriteFailure(spill, error);
      return error;
    }
    // The request carries just the plain map entry, so a spill whose writer has an extension could
    // not be described in full.
    TESK_CHECK_TEXT(spill->writer().GetSpillMapEntryExtn() == nullptr,
                    "spillWriter_.GetSpillMapEntryExtn() == NULL");
    if (incremental_) {
      *request->bucket.mutable_bucketfid() = spill->spill_fid();
      request->bucket.set_startkey(std::string(spill->FirstKey()));
      request->bucket.set_endkey(std::string(spill->LastKey()));
      request->bucket.set_numlogicalblocks(spill->logical_blocks());
    } else {
      fs::ImportSegment *segment = request->segments.add_segments();
      *segment->mutable_smentry() = spill->writer().GetSpillMapEntry();
      // Set on the request's copy of the entry, from the length in the writer's header.
      segment->mutable_smentry()->set_mapentrysize(spill->writer().header().mapEntryLen);
      segment->set_startkey(std::string(spill->FirstKey()));
      segment->set_endkey(std::string(spill->LastKey()));
      segment->set_numlogicalblocks(spill->logical_blocks());
      // After a split one part alone carries this mark; see SplitSpill.
      if (spill->first()) segment->set_firstsegment(true);
    }
    // The request names the file by its fid rather than carrying its bytes, so the data has to be
    // flushed before the request is sent.
    if (const int error = spill->FlushSpillFile()) {
      TESK_TRACE(
          BulkLoadClient, Error,
          "Failed to flush spill file for table %s, with error %s(%lld), spillfid, %llu.%llu.%llu",
          table_->pathText(), ApiCommonErrorString(error), static_cast<long long>(error),
          static_cast<unsigned long long>(spill->spill_fid().cid()),
          static_cast<unsigned long long>(spill->spill_fid().cinum()),
          static_cast<unsigned long long>(spill->spill_fid().uniq()));
      return error;
    }
  }
  return 0;
}

// Sends the request and gives each of its spills the server's answer; an
// answer that ends the load is returned. Every request sent is counted and
// timed, the ones that fail too.
int BulkLoader::SendImport(ImportBatch *request, std::vector<SpillResult> *results) {
  const std::vector<BulkLoadSpill *> &sent = request->sent;
  const fs::FidMsg &tablet = request->tablet;
  fs::ImportBucketRequest &bucket = request->bucket;
  fs::ImportSegmentRequest &segments = request->segments;
  TESK_TRACE(BulkLoadClient, Debug,
             "Sending the import segment/bucket req for table %s, to tablet %llu.%llu.%llu",
             table_->pathText(), static_cast<unsigned long long>(tablet.cid()),
             static_cast<unsigned long long>(tablet.cinum()),
             static_cast<unsigned long long>(tablet.uniq()));
  const int64_t start = NowMs();
  fs::ImportBucketResponse bucketReply;
  fs::ImportSegmentResponse segmentReply;
  int result;
  if (incremental_) {
    *bucket.mutable_tablet() = tablet;
    *bucket.mutable_creds() = creds_;
    bucket.set_schemaversion(table_->schemaVersion());
    result = ImportBucket(client_.client, tablet, bucket, &bucketReply);
  } else {
    *segments.mutable_tablet() = tablet;
    *segments.mutable_creds() = creds_;
    segments.set_schemaversion(table_->schemaVersion());
    result = ImportSegment(client_.client, tablet, segments, &segmentReply);
  }
  CountImport(*request, NowMs() - start, result);
  if (incremental_) {
    // The listed codes are those SettleSpill can answer with a retry, so they go on to it as the
    // spill's status; any other call error ends the load here.
    if (result != 0 && result != kBusy && result != kOutOfRange && result != kSplit &&
        result != kStale) {
      TESK_TRACE(
          BulkLoadClient, Error,
          "import bucket req for table %s, failed error %s(%lld) to tablet %llu.%llu.%llu spill %llu.%llu.%llu",
          table_->pathText(), ApiCommonErrorString(result), static_cast<long long>(result),
          TESK_SPILL_FIDS(sent[0]));
      return result;
    }
    // A disagreement is just logged; the result of the call takes precedence below.
    if (result != 0 && bucketReply.status() != 0 && result != bucketReply.status()) {
      TESK_TRACE(BulkLoadClient, Error, "Mismatched error codes err=%lld resp=%lld %llu.%llu.%llu",
                 static_cast<long long>(result), static_cast<long long>(bucketReply.status()),
                 static_cast<unsigned long long>(tablet.cid()),
                 static_cast<unsigned long long>(tablet.cinum()),
                 static_cast<unsigned long long>(tablet.uniq()));
    }
    // The reply's status counts when the call itself returned 0: a result of 0 with a status of
    // kBusy makes the spill busy.
    results->push_back({result != 0 ? result : bucketReply.status(), bucketReply.splitkey()});
    return 0;
  }
  // Applies to the request as a whole. Only kStale is retried at this level; kBusy or kSplit can
  // be retried in full mode when they come as the status of a single spill.
  const int status = result != 0 ? result : segmentReply.status();
  if (status != 0 && status != kStale) {
    TESK_TRACE(BulkLoadClient, Error,
               "import segment req for table %s, failed error %s(%lld) to tablet %llu.%llu.%llu",
               table_->pathText(), ApiCommonErrorString(status), static_cast<long long>(status),
               static_cast<unsigned long long>(tablet.cid()),
               static_cast<unsigned long long>(tablet.cinum()),
               static_cast<unsigned long long>(tablet.uniq()));
    return status;
  }
  if (status == kStale) {
    // A stale request has no answers per spill, so each spill gets kStale and checks its own
    // tablet in SettleSpill.
    results->assign(sent.size(), SpillResult{kStale, ""});
  } else if (static_cast<size_t>(segmentReply.statuses_size()) != sent.size()) {
    // Results are matched by position, so with a different count no answer could be assigned to
    // its spill.
    TESK_TRACE(BulkLoadClient, Error,
               "import segment reply for table %s lists %d results for %d spills",
               table_->pathText(), segmentReply.statuses_size(), static_cast<int>(sent.size()));
    return kBadReply;
  } else {
    for (const fs::ImportSegmentStatus &s : segmentReply.statuses()) {
      results->push_back({s.status(), s.splitkey()});
    }
  }
  return 0;
}

// The statistics of one request sent, and the line of one that took long.
void BulkLoader::CountImport(const ImportBatch &request, int64_t tookMs, int result) {
  // Called without mutex_ held, since it takes the lock itself; the block ends the lock before the
  // slow-request trace.
  const std::vector<BulkLoadSpill *> &sent = request.sent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stats_ is cleared with each statistics line of the workers, so the same amounts also go into
    // totals_.
    for (Stats *s : {&stats_, &totals_}) {
      s->importMs += static_cast<uint32_t>(tookMs);
      ++s->importRequests;
      // Counts spills sent, so one that is retried counts again with each request.
      s->spillsImported += static_cast<uint32_t>(sent.size());
      s->dataSize += request.dataSize;
    }
  }
  // Names the first spill for the whole request; there is one, because ImportSpills sends nothing
  // for an empty batch.
  if (tookMs > kSlowImportMs) {
    TESK_TRACE(
        BulkLoadClient, Debug,
        "Import segment/bucket req took longer time to complete, tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu,  took %llu (ms), numelem in req %u, err %u",
        KeyLogText(sent[0]->FirstKey()).c_str(), KeyLogText(sent[0]->LastKey()).c_str(),
        TESK_SPILL_FIDS(sent[0]), static_cast<unsigned long long>(tookMs),
        static_cast<uint32_t>(sent.size()), static_cast<uint32_t>(result));
  }
}

// Settles one spill by its answer: freed when imported, queued for another
// request when busy, moved or split; an answer that ends the load is
// returned, with `handedOn` telling whether the spill is gone already.
int BulkLoader::SettleSpill(BulkLoadSpill *spill, const SpillResult &r, SpillList *retry,
                            int *busyCount, bool *handedOn) {
  // The counters are shared by all workers, and mutex_ is not held while a spill is being settled.
  auto countRetry = [&]() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.spillsRetried;
    ++totals_.spillsRetried;
  };
  const std::string first(KeyLogText(spill->FirstKey()).c_str());
  const std::string last(KeyLogText(spill->LastKey()).c_str());
  switch (r.status) {
    case 0:
      TESK_TRACE(
          BulkLoadClient, Debug,
          "\"Successfully completed import segment/bucket for spill \"tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu",
          first, last, TESK_SPILL_FIDS(spill));
      // An import that succeeds also clears the busy count, so the six pauses have to come without
      // a success between them.
      Free(spill);
      *busyCount = 0;
      break;
    case kBusy:
      // Busy answers 1 to 6 pause and send the same file again; the seventh clears the count,
      // looks up the tablet and writes a new file. The count belongs to the batch, not the spill:
      // three busy spills in one reply use up three pauses.
      if (*busyCount < kBusyPauses) {
        TESK_TRACE(
            BulkLoadClient, Warn,
            "Received EBUSY err for table %s, spill %llu.%llu.%llu, tab %llu.%llu.%llu, Sleeping for %lld secs",
            table_->pathText(), static_cast<unsigned long long>(spill->spill_fid().cid()),
            static_cast<unsigned long long>(spill->spill_fid().cinum()),
            static_cast<unsigned long long>(spill->spill_fid().uniq()),
            static_cast<unsigned long long>(spill->tablet().cid()),
            static_cast<unsigned long long>(spill->tablet().cinum()),
            static_cast<unsigned long long>(spill->tablet().uniq()), 20LL);
        ++*busyCount;
        // Sleeps without mutex_, so the other workers go on, though activeImports_ still counts
        // this one as importing.
        LeasedSleepNanos(kBusyPauseNanos);
      } else {
        *busyCount = 0;
        TESK_TRACE(
            BulkLoadClient, Debug,
            "\"Retrying the spill \" \"after rewriting bucket file,\"tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu, status %u",
            first, last, TESK_SPILL_FIDS(spill), static_cast<uint32_t>(r.status));
        // Comes before the rewrite because the new file is created in the container of the tablet
        // found here.
        if (const int error = spill->RefreshTablet()) {
          TESK_TRACE(BulkLoadClient, Error,
                     "RefreshTablet ret error%lld spill %llu.%llu.%llu, tab %llu.%llu.%llu",
                     static_cast<long long>(error), TESK_SPILL_THEN_TABLET(spill));
          return error;
        }
        // Retried whatever the rewrite's result (a spill it left without
        // a file fails at its next request).
        spill->WriteSpill();
      }
      retry->Push(spill);
      countRetry();
      break;
    case kOutOfRange:
    case kStale: {
      TESK_TRACE(
          BulkLoadClient, Debug,
          "\"Retrying the spill \" \"after refreshing tablet,\"tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu, status %u",
          first, last, TESK_SPILL_FIDS(spill), static_cast<uint32_t>(r.status));
      // Both codes keep the written file and change just where it is sent; the next GatherImport
      // groups the spill by the tablet it has then.
      const int error = r.status == kOutOfRange ? spill->RefreshTablet() : spill->CheckTablet();
      if (error != 0) {
        TESK_TRACE(
            BulkLoadClient, Error,
            "Refresh/Check tablet ret error%lld spill%llu.%llu.%llu, tab%llu.%llu.%llustatus%lld",
            static_cast<long long>(error), TESK_SPILL_THEN_TABLET(spill),
            static_cast<long long>(r.status));
        return error;
      }
      retry->Push(spill);
      countRetry();
      break;
    }
    case kSplit: {
      TESK_TRACE(
          BulkLoadClient, Debug,
          "\"Retrying the spill \" \"after refreshing tablet,\"tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu, status %u",
          first, last, TESK_SPILL_FIDS(spill), static_cast<uint32_t>(r.status));
      // Needed for the rewrite without a split key, which places the new file by this tablet. With
      // a key, SplitSpill looks up a tablet for each part itself.
      if (const int error = spill->RefreshTablet()) {
        TESK_TRACE(BulkLoadClient, Error,
                   "RefreshTablet ret error%lld spill%llu.%llu.%llu, tab%llu.%llu.%llu",
                   static_cast<long long>(error), TESK_SPILL_THEN_TABLET(spill));
        return error;
      }
      // Without a key there is nowhere to cut, so the whole spill is rewritten for its new tablet.
      // A failed write shows up in GatherImport through write_error().
      if (r.splitKey.empty()) {
        spill->WriteSpill();
        retry->Push(spill);
        countRetry();
        break;
      }
      TESK_TRACE(
          BulkLoadClient, Debug,
          "Retrying the spill after refreshing @ splitKey=[%s] tablet %llu.%llu.%llu spillfid %llu.%llu.%llu",
          KeyLogText(r.splitKey).c_str(), TESK_SPILL_FIDS(spill));
      BulkLoadSpill *left = nullptr, *right = nullptr;
      // On an error SplitSpill leaves no parts behind and the original untouched, so handedOn
      // stays false and the caller frees the spill.
      if (const int error = SplitSpill(r.splitKey, spill, &left, &right)) return error;
      // From here on the spill is gone. An error return below must set handedOn, or ImportRequest
      // would free it a second time.
      Free(spill);
      for (BulkLoadSpill *part : {left, right}) {
        // A side is null when no row fell on it, as when the split key lies above the last row.
        if (part == nullptr) continue;
        retry->Push(part);
        if (const int error = part->WriteSpill()) {
          LogSpillWriteFailure(part, error);
          *handedOn = true;
          return error;
        }
      }
      break;
    }
    default:
      // Reached by codes with no retry, whether from a bucket reply or from one segment's status;
      // the status becomes the error of the load.
      TESK_TRACE(
          BulkLoadClient, Error,
          "\"Import segment/bucket failed,\" startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu, err %u",
          first, last, TESK_SPILL_FIDS(spill), static_cast<uint32_t>(r.status));
      return r.status;
  }
  return 0;
}

// Deals the rows out by key: those below splitKey go left, the rest right. With rows b, d, f and
// split key d, left gets b and right gets d and f. The parts hold rows but no file yet; the caller
// writes them and frees the original.
int BulkLoader::SplitSpill(std::string_view splitKey, BulkLoadSpill *spill, BulkLoadSpill **left,
                           BulkLoadSpill **right) {
  *left = *right = nullptr;
  for (const SpillRow *row = spill->spill().rows(); row != nullptr; row = row->next) {
    BulkLoadSpill **side = CompareKeys(row->Key(), splitKey) < 0 ? left : right;
    // Made at the side's first row, so a side without rows stays null and no empty spill is
    // written.
    if (*side == nullptr) {
      TabletEntry entry;
      // Each part asks for the tablet of its own first row, since after a split the two sides can
      // belong to different tablets.
      const int error =
          TabletCache::GetTablet(table_, client_.client, row->Key(), &entry, incremental_);
      if (error != 0) {
        TESK_TRACE(BulkLoadClient, Error, "Failed to get the tablet entry for table %s, err %u",
                   table_->pathText(), static_cast<uint32_t>(error));
        // Drops the part already built, so that the caller has just the original spill to deal
        // with.
        Free(*left);
        Free(*right);
        *left = *right = nullptr;
        return error;
      }
      *side = new BulkLoadSpill(this, &entry, row->Key());
      (*side)->ranges().WidenBy(spill->ranges());
    }
    Spill &into = (*side)->spill();
    // A row is opened, given its values one at a time and closed before the next, and rows keep
    // the order of the source list.
    into.StartRow(row->Key());
    SpillDataIterator values(&spill->spill(), row);
    int32_t family;
    std::string_view value;
    while (values.Next(&family, &value)) into.AddValue(family, value, nullptr);
    into.EndRow({});
  }
  // The first-segment mark must survive on exactly one part: the left one with the lower keys, or
  // the right one if no row fell on the left.
  if (spill->first()) (*left != nullptr ? *left : *right)->set_first(true);
  return 0;
}

#undef TESK_SPILL_FIDS
#undef TESK_SPILL_THEN_TABLET

}  // namespace bulkload
}  // namespace tesk
