// The worker threads of a bulk load: they take full spills from the
// pending list, write each into its spill file and send the written ones
// in batches of one tablet to the table server.
#include "bulkload/loader/bulk_load_spill.h"
#include "bulkload/loader/bulk_loader.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "table/table_handle.h"

namespace tesk {
namespace bulkload {

namespace {

// Cut to 32 bits, so it serves as a label in the trace lines and not as a unique thread key.
uint32_t ThreadId() { return static_cast<uint32_t>(pthread_self()); }

// Wall-clock milliseconds, used here for the statistics period.
int64_t NowMs() { return CurrentClock().RealtimeNanos() / 1000000; }

}  // namespace

// Each round writes up to spillsPerRequest_ pending spills and then sends at most one batch.
// mutex_ is held throughout except around WriteSpill and ImportSpills, so the lists and counters
// are read and changed under it.
void BulkLoader::WorkerThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (error_ == 0) {
    // Spills another worker is still writing or importing are in neither list; that worker sends
    // or retries them itself, so this one can leave.
    if (finishing_ && pending_.count == 0 && imports_.count == 0) {
      TESK_TRACE(BulkLoadClient, Debug,
                 "WorkerThread %u, exiting as there is no work and end is called", ThreadId());
      return;
    }
    // Written spills are left to gather while another import runs, but not when none does. With
    // spillsPerRequest_ 16 and 3 written spills, the worker waits if activeImports_ is 1 and goes
    // on to send the 3 if it is 0.
    while (!finishing_ && error_ == 0 && pending_.count == 0 &&
           imports_.count < spillsPerRequest_ && (activeImports_ > 0 || imports_.count == 0)) {
      TESK_TRACE(BulkLoadClient, Debug, "WorkerThread %u, waiting..., numActiveRpcs %u", ThreadId(),
                 activeImports_);
      work_.wait(lock);
    }
    if (error_ != 0) break;
    for (uint32_t i = 0; i < spillsPerRequest_; ++i) {
      BulkLoadSpill *spill = pending_.Pop();
      space_.notify_one();
      if (spill == nullptr) break;
      // Copied under the lock, because the trace below runs after it is released.
      const uint32_t waiting = imports_.count, pending = pending_.count;
      lock.unlock();
      TESK_TRACE(BulkLoadClient, Debug,
                 "Thread %u, writing spill to spill file %llu.%llu.%llu numload=%lld flush=%lld",
                 ThreadId(), static_cast<unsigned long long>(spill->tablet().cid()),
                 static_cast<unsigned long long>(spill->tablet().cinum()),
                 static_cast<unsigned long long>(spill->tablet().uniq()),
                 static_cast<long long>(waiting), static_cast<long long>(pending));
      const int error = spill->WriteSpill();
      if (error != 0) {
        TESK_TRACE(
            BulkLoadClient, Error,
            "Failed to write spillfile for table %s, with error %s(%lld) for spillfid %llu.%llu.%llu",
            table_->pathText(), ApiCommonErrorString(error), static_cast<long long>(error),
            static_cast<unsigned long long>(spill->spill_fid().cid()),
            static_cast<unsigned long long>(spill->spill_fid().cinum()),
            static_cast<unsigned long long>(spill->spill_fid().uniq()));
        // The popped spill is on no list, so it has to be freed here.
        Free(spill);
        SetError(error);
        return;
      }
      lock.lock();
      // The list is shared: the worker that sends a spill need not be the one that wrote it.
      imports_.Push(spill);
    }
    // Leaves a partial batch in imports_ while another import is running; the notify_all after
    // that import wakes a waiting worker to look again.
    if (imports_.count < spillsPerRequest_ && !finishing_ && activeImports_ > 0) continue;
    SpillList batch;
    for (uint32_t i = 0; i < spillsPerRequest_ && imports_.count > 0; ++i)
      batch.Push(imports_.Pop());
    if (batch.count == 0) continue;
    // Raised before the unlock, so that other workers count this import in their wait condition.
    ++activeImports_;
    lock.unlock();
    TESK_TRACE(BulkLoadClient, Debug,
               "Thread %u, loading the import segment list, segment count %u", ThreadId(),
               batch.count);
    ImportSpills(&batch);
    lock.lock();
    // Checked after an import, so an idle loader logs no statistics. The averages cover the period
    // since the last line: 900 ms over 3 files gives 300.
    if (statsLog_ && NowMs() - stats_.periodStartMs > 1000) {
      const Stats s = stats_;
      TESK_TRACE(
          BulkLoadClient, Info,
          "numreates %llu, avgctime %llu(ms), numimportrpc %llu, avgimporttime %llu(ms), numspills %llu, numretriess %llu, totaldatasize %llu",
          static_cast<unsigned long long>(s.filesCreated),
          static_cast<unsigned long long>(s.filesCreated ? s.createMs / s.filesCreated : 0),
          static_cast<unsigned long long>(s.importRequests),
          static_cast<unsigned long long>(s.importRequests ? s.importMs / s.importRequests : 0),
          static_cast<unsigned long long>(s.spillsImported),
          static_cast<unsigned long long>(s.spillsRetried),
          static_cast<unsigned long long>(s.dataSize));
      stats_ = Stats{};
      stats_.periodStartMs = NowMs();
    }
    --activeImports_;
    // Wakes all waiters, since activeImports_ is part of their wait condition.
    work_.notify_all();
  }
  TESK_TRACE(BulkLoadClient, Error, "WorkerThread %u, exiting as error is set %u", ThreadId(),
             static_cast<uint32_t>(error_));
}

}  // namespace bulkload
}  // namespace tesk
