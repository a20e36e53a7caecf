/*
 * Cuts a sorted run of rows into spills and passes them through a bounded queue to worker threads.
 * Append fills current_ and detaches it once it is too big or the next row reaches its end key;
 * QueueSpill then holds the appender back while the pending list is full. The pending list, the
 * statistics and the error are shared under mutex_, and the first error wakes a waiting appender
 * as well as the workers. Init comes first and Finish last: it queues the remaining spill, joins
 * the workers and only then reads the result.
 */
#include "bulkload/loader/bulk_loader.h"

#include <algorithm>

#include "bulkload/loader/bulk_load_spill.h"
#include "fs/client/fenn_client.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/rpc_timeout.h"
#include "table/key_log_text.h"
#include "table/rpc/table_rpc.h"
#include "table/rpc/tablet_entry.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace bulkload {

namespace {

// Finish looks for this one code to log a hint about bulk-load mode besides the plain failure.
constexpr int kNotBulkLoadTable = kOwnerDead;
constexpr uint32_t kIncrementalSpill = 0x2000000;
constexpr uint32_t kFullSpill = 0x200000;
constexpr int kImportRpcTimeoutSec = 300;

int64_t NowMs() { return CurrentClock().RealtimeNanos() / 1000000; }

}  // namespace

// Links through the spill's own `next` field, so a spill can be in just one list at a time.
void BulkLoader::SpillList::Push(BulkLoadSpill *spill) {
  spill->next = nullptr;
  if (tail == nullptr) {
    head = spill;
  } else {
    tail->next = spill;
  }
  tail = spill;
  ++count;
}

// Moves all of `other`, in its order, ahead of this list: a, b put before c, d gives a, b, c, d
// and leaves `other` empty. An empty `other` returns early because its tail is null.
void BulkLoader::SpillList::PushFront(SpillList *other) {
  if (other->count == 0) return;
  other->tail->next = head;
  if (tail == nullptr) tail = other->tail;
  head = other->head;
  count += other->count;
  *other = SpillList{};
}

BulkLoadSpill *BulkLoader::SpillList::Pop() {
  BulkLoadSpill *spill = head;
  if (spill == nullptr) return nullptr;
  head = spill->next;
  // Without this the next Push would link its spill behind one that has already left the list.
  if (head == nullptr) tail = nullptr;
  spill->next = nullptr;
  --count;
  return spill;
}

BulkLoader::BulkLoader() = default;

BulkLoader::~BulkLoader() {
  StopWorkers();
  FreeAll();
}

int BulkLoader::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int BulkLoader::Init(const BulkLoadClient &client, TableHandle *table, std::string_view tableUuid,
                     const BulkLoadSettings &settings) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested and set under one hold of the lock, so that of two concurrent calls just one goes on.
    if (setUp_) return kInvalid;
    SetRpcTimeoutSec(kImportRpcTimeoutSec);
    setUp_ = true;
    firstSpillMade_ = false;
    tableUuid_.assign(tableUuid.data(), tableUuid.size());
  }
  statsLog_ = (settings.flags & 1) != 0;
  TESK_TRACE(BulkLoadClient, Debug, "Initializing the bulkloader client");
  fs::GetTableSchemaResponse attrs;
  const PlainFid &fid = table->fid();
  if (GetTableAttr(client.client, fid, 0, false, &attrs) != 0) {
    TESK_TRACE(BulkLoadClient, Error, "Get Table Attr failed for Bulk Load setup.%llu.%llu.%llu",
               static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq));
    return kInvalid;
  }
  json_ = attrs.attr().isjson();
  incremental_ = !attrs.attr().bulkload() && !json_;
  TESK_TRACE(BulkLoadClient, Debug, "Incremental BulkLoad is %s",
             incremental_ ? "enabled" : "disabled");
  const uint32_t queue =
      settings.queueSizeMB > 0
          ? static_cast<uint32_t>(static_cast<uint64_t>(settings.queueSizeMB) << 20)
          : 128u << 20;
  spillSize_ = incremental_ ? kIncrementalSpill : kFullSpill;
  spillsPerRequest_ = incremental_ ? 1 : 16;
  // A queue below 128 MiB (64 MiB in full mode) would give no worker, one
  // of 2112 MiB or more more workers than a loader holds, and a pending
  // limit of 0 would block the first full spill for ever.
  workerCount_ = std::clamp<uint32_t>(incremental_ ? queue >> 27 : queue >> 26, 1, kMaxWorkers);
  // The default queue of 128 MiB gives full mode 2 workers and 32 pending spills, incremental mode
  // 1 worker and 2 pending spills. At the nominal spill sizes both pending lists come to 64 MiB,
  // half the queue.
  pendingLimit_ = std::max<uint32_t>(incremental_ ? queue >> 26 : queue >> 22, 1);
  TESK_TRACE(
      BulkLoadClient, Debug,
      "Bulkload parameter value to be used: SpillSz=%d PendListSz=%d numSpillperRPC=%d numThrd=%d\n",
      static_cast<int>(spillSize_), static_cast<int>(pendingLimit_),
      static_cast<int>(spillsPerRequest_), static_cast<int>(workerCount_));
  client_ = client;
  // Also marks how far the setup got: Append and Finish answer kInvalid while table_ is null, as
  // after a failed attribute read.
  table_ = table;
  client.client->AddCredentials(&creds_, nullptr, nullptr, nullptr);
  table->info().UseCachedOrGetSchema(client.client, false);
  table->info().GetColumnFamilyIds(&familyIds_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = false;
  }
  ResetStats();
  totals_ = Stats{};
  for (uint32_t i = 0; i < workerCount_; ++i) {
    // std::thread reports a failed start by throwing. The threads already running must be joined,
    // since destroying a joinable std::thread ends the process.
    try {
      workers_.emplace_back([this] { WorkerThread(); });
    } catch (const std::system_error &e) {
      const int error = e.code().value();
      TESK_TRACE(BulkLoadClient, Error,
                 "Failed to create bulkloader importsegment thread with error %d", error);
      StopWorkers();
      return error;
    }
  }
  return 0;
}

int BulkLoader::Append(const BulkLoadRow &row) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (table_ == nullptr) return kInvalid;  // not set up
  if (error_ != 0) return 0;  // dropped; Finish reports the error
  // An equal key is refused just like a smaller one, so no row key can come twice.
  if (haveLastKey_ && CompareKeys(row.key, lastKey_) <= 0) {
    TESK_TRACE(BulkLoadClient, Error, "received out-of-order rows for table %s",
               table_->pathText());
    SetErrorLocked(kInvalid);
    return kInvalid;
  }
  // Copied, because the caller's view need not last until the next Append.
  lastKey_.assign(row.key.data(), row.key.size());
  haveLastKey_ = true;
  BulkLoadSpill *detached = nullptr;
  // The size is tested before the row goes in, so a spill may end above spillSize_ by part of its
  // last row. The end key is exclusive: with end key "m", row "m" already opens the next spill. An
  // empty end key sets no bound.
  if (current_ != nullptr &&
      (current_->spill().Size() > spillSize_ ||
       (!current_->end_key().empty() && CompareKeys(current_->end_key(), row.key) <= 0))) {
    detached = current_;
    current_ = nullptr;
  }
  if (current_ == nullptr) {
    TabletEntry entry;
    const int error = TabletCache::GetTablet(table_, client_.client, row.key, &entry, incremental_);
    if (error != 0 || (incremental_ && entry.splitKeys.empty())) {
      const int failed = error != 0 ? error : kInvalid;
      if (error == 0) {
        TESK_TRACE(BulkLoadClient, Error,
                   "Invalid setup of destination table %s for incremental bulk load.",
                   table_->pathText());
      }
      SetErrorLocked(failed);
      // Deleting a spill may close a file, so the lock is let go first. The detached spill is not
      // queued, as QueueSpill would drop it now that the error is set.
      lock.unlock();
      delete detached;
      return failed;
    }
    current_ = new BulkLoadSpill(this, &entry, row.key);
    if (!firstSpillMade_) {
      firstSpillMade_ = true;
      current_->set_first(true);
    }
  }
  Spill &spill = current_->spill();
  spill.StartRow(row.key);
  for (const BulkLoadRow::Family &family : row.families) {
    const auto id = static_cast<int32_t>(family.id);
    // A skipped family raises no error, and its time stamps widen no range.
    if (spill.FindFamily(id) == nullptr) continue;  // not a family of the table
    spill.AddValue(id, family.cells, nullptr);
    current_->ranges().Widen(id, family.minTs, family.maxTs);
  }
  spill.EndRow({});
  // QueueSpill locks mutex_ itself and std::mutex is not recursive, so calling it with the lock
  // held would hang.
  lock.unlock();
  if (detached != nullptr) QueueSpill(detached);
  return 0;
}

// Takes ownership in either case: the spill goes into pending_ or, once an error is set, is
// deleted. The loop tests again after each wake, since a wait can end without a free place.
void BulkLoader::QueueSpill(BulkLoadSpill *spill) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (pending_.count >= pendingLimit_ && error_ == 0) {
    TESK_TRACE(BulkLoadClient, Debug, "WorkerThread %u waiting because flushpending list is full",
               static_cast<uint32_t>(pthread_self()));
    space_.wait(lock);
  }
  if (error_ != 0) {
    const fs::FidMsg &fid = spill->spill_fid();
    TESK_TRACE(BulkLoadClient, Error,
               "Freeing the bulkload spill %llu.%llu.%llu as the error is already set to %u.",
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()), static_cast<uint32_t>(error_));
    lock.unlock();
    delete spill;
    return;
  }
  pending_.Push(spill);
  work_.notify_one();
}

void BulkLoader::SetError(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetErrorLocked(error);
}

// The caller holds mutex_. The first nonzero error wins; later ones change nothing. An appender
// waiting in QueueSpill is woken too, so that it gives up instead of waiting for room that may
// never come.
void BulkLoader::SetErrorLocked(int error) {
  if (error_ == 0 && error != 0) {
    error_ = error;
    work_.notify_all();
    space_.notify_all();
  }
}

// Starts a new period and leaves totals_ alone; Init clears those itself.
void BulkLoader::ResetStats() {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_ = Stats{};
  stats_.periodStartMs = NowMs();
}

BulkLoader::Stats BulkLoader::Totals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

void BulkLoader::CountCreate(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.filesCreated;
  stats_.createMs += ms;
  ++totals_.filesCreated;
  totals_.createMs += ms;
}

// The lock is released before the joins, because a worker that still needs it could otherwise not
// end. A repeated call finds no threads, so the destructor can follow Finish or Release.
void BulkLoader::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    work_.notify_all();
  }
  for (std::thread &worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void BulkLoader::Free(BulkLoadSpill *spill) { delete spill; }

void BulkLoader::FreeList(SpillList *list) {
  while (BulkLoadSpill *spill = list->Pop()) Free(spill);
}

// Called here only after StopWorkers. The spills' destructors run under mutex_, so they must not
// call error(), CountCreate or anything else that locks it.
void BulkLoader::FreeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeList(&pending_);
  FreeList(&imports_);
  delete current_;
  current_ = nullptr;
}

int BulkLoader::Finish() {
  TESK_TRACE(BulkLoadClient, Debug, "Finish bulkload is called ...");
  if (table_ == nullptr) return kInvalid;  // never set up
  BulkLoadSpill *last = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Detached under the lock but queued after it, as QueueSpill locks again and may wait.
    last = current_;
    current_ = nullptr;
  }
  if (last != nullptr) {
    const fs::FidMsg &tablet = last->tablet();
    TESK_TRACE(
        BulkLoadClient, Debug,
        "\"Finish bulkload flushing current spill\"tablet startkey=[%s], endkey=[%s]tablet %llu.%llu.%llu spillfid %llu.%llu.%llu",
        KeyLogText(last->FirstKey()).c_str(), KeyLogText(last->LastKey()).c_str(),
        static_cast<unsigned long long>(tablet.cid()),
        static_cast<unsigned long long>(tablet.cinum()),
        static_cast<unsigned long long>(tablet.uniq()),
        static_cast<unsigned long long>(last->spill_fid().cid()),
        static_cast<unsigned long long>(last->spill_fid().cinum()),
        static_cast<unsigned long long>(last->spill_fid().uniq()));
    QueueSpill(last);
  }
  StopWorkers();
  // Read after the joins, so that an error set by the last running worker still counts.
  const int error = this->error();
  if (error == kNotBulkLoadTable) {
    TESK_TRACE(
        BulkLoadClient, Error,
        "Bulkload operation for table %s failed with error %u. This is most likely because table is not put in the bulkload mode or does not support bulkload mode. Retry the operation after putting the table in bulkload mode",
        table_->pathText(), static_cast<uint32_t>(error));
  }
  FreeAll();
  if (error != 0) {
    TESK_TRACE(BulkLoadClient, Error, "finish bulk load for table_ %s failed with error %u",
               table_->pathText(), static_cast<uint32_t>(error));
  } else {
    TESK_TRACE(BulkLoadClient, Debug, "Successfully completed the bulk load for table %s",
               table_->pathText());
  }
  if (GTrace *trace = CurrentTrace()) trace->FlushAll(true, true);
  return error;
}

// Gives the load up: unlike in Finish, the rows in current_ are freed without being queued, and no
// error is returned.
void BulkLoader::Release() {
  StopWorkers();
  FreeAll();
}

}  // namespace bulkload
}  // namespace tesk
