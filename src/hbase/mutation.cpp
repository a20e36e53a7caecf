// The run of a mutation on the client worker pool and its progress.
#include <cstdlib>
#include <vector>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase/mutation_handle.h"
#include "hbase/result_handle.h"
#include "hdfs/hdfs_handles.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/c/c_user_info.h"
#include "table/table_layer.h"

namespace tesk {

namespace {

// Takes one mutation from its submission to the program's callback. Puts and deletes enter the
// table's put buffer, from the sending thread or from Run, and their write ends later through
// WriteCompletion and OnWriteDone; appends and increments do their whole call inside Run. The
// "buffered" and "finished" reports meet in OnMutationProgress, and the one that completes the
// pair leads to Deliver. Run is entered for several jobs, told apart by deliverPending and
// writeDone. The progress mutex guards these fields and is released before any call that locks it
// again.
void WriteCompletion(int error, void *context) {
  static_cast<TeskDBMutationHandle *>(context)->OnWriteDone(error);
}

}  // namespace

TeskDBMutationHandle::TeskDBMutationHandle(const uint8_t *key, uint64_t keyLength, int32_t t)
    : TeskDBOpHandle(kOpMutation), type(t) {
  switch (type) {
    case kMutationPut:
      row = new TeskCPut(TYPE_PUT_ROW_ASYNC, key, keyLength, false, false, false, 0, 0);
      break;
    case kMutationAppend:
      row = new TeskCPut(TYPE_PUT_ROW, key, keyLength, false, false, false, 0, 0);
      break;
    case kMutationDelete:
      row = new TeskCPut(TYPE_DELETE_ROW_ASYNC, key, keyLength, false, false, false, 0, 0);
      break;
    case kMutationObjectStorePut:
      row = new TeskCPut(key, keyLength, TYPE_PUT_ROW_ASYNC);
      break;
    case kMutationObjectStoreDelete:
      row = new TeskCPut(key, keyLength, TYPE_DELETE_ROW_ASYNC);
      break;
    case kMutationIncrement:
      row = new TeskCIncrement(nullptr, 0, nullptr, 0);
      row->SetKey(key, keyLength);
      break;
    // The row stays null, for example for type 6, and Create turns that into a refusal.
    default:
      TESK_TRACE(LibHdfsApi, Error, "Incorrect enumeration type: %d", type);
      break;
  }
}

// The result is reached through the row, so it goes first. After a delivery it is already null,
// and a handle of unknown type has no row at all.
TeskDBMutationHandle::~TeskDBMutationHandle() {
  if (row != nullptr) delete row->result;
  delete row;
}

// Without this reset a second send would start from flags 7, left by the first delivery, and could
// never reach the value 3 that delivers.
void TeskDBMutationHandle::OnSubmit() {
  std::lock_guard<std::mutex> lock(progressMutex);
  expectedParts = 1;
  bufferedParts = 0;
  writeDone = 0;
  flags = 0;
}

void TeskDBMutationHandle::OnRequeue(bool addExpectedPart) {
  std::lock_guard<std::mutex> lock(progressMutex);
  // When a write fails after its row was buffered, that attempt owes or has made its own buffered
  // report. Expecting 2 parts keeps it from counting for the retry, whose report is the second.
  if (addExpectedPart) ++expectedParts;
  flags = 0;
}

void TeskDBMutationHandle::OnWriteDone(int writeStatus) {
  if ((writeStatus == kStale || writeStatus == -kStale) && !retried) {
    retried = true;
    TESK_TRACE(LibHdfsApi, Debug, "First try for flush failed with error: %s(%lld)",
               ApiCommonErrorString(kStale), static_cast<long long>(kStale));
    TeskCRowConstraint *lists[] = {row->familyList};
    const int err = Requeue(lists, 1, true, true);
    // Nothing is recorded on this path: the requeued run makes the finishing report.
    if (err == 0) return;
    TESK_TRACE(LibHdfsApi, Error, "Could not re-enqueue mutation request. err = %s(%lld)",
               ApiCommonErrorString(err), (long long)err);
    writeStatus = err;
  }
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    status = writeStatus;
    writeDone = 1;
  }
  // The status is stored before the handover because Run reads it to report the finish. If the
  // pool refuses the handle, the same step runs on this thread.
  if (!HighPriThreadPoolSubmit(this)) Run();
}

bool TeskDBMutationHandle::WritesOnCaller() const {
  // A handle once retried flushes every table on each run, which waits.
  return IsPutFamily() && type != kMutationAppend && !retried;
}

bool TeskDBMutationHandle::EnterPutBuffer(int *err) {
  // The completion is set before the call because the write may end on another thread before the
  // call returns.
  put()->SetCompletion(WriteCompletion, this);
  put()->SetNext(nullptr);
  size_t count = 0;
  *err = apiCommonPutOrDeleteRPC({put()}, TableOf(entry->table), owner->connection->fenn(),
                                 !bufferable, false, false, &count);
  // A count of 1 means the put path holds the row and will call the completion, even if `*err` is
  // not 0.
  return count == 1;
}

void TeskDBMutationHandle::WriteFromCaller() {
  int err = 0;
  const bool taken = EnterPutBuffer(&err);
  // Reported even when the row was not taken, since a delivery needs both halves. Until this
  // report the handle cannot be delivered, so it is still alive here.
  OnMutationProgress(false, 0, true);
  // Not taken: the write has finished with the put path's refusal (a
  // stale table is tried once more from the pool).
  if (!taken) OnWriteDone(err);
}

void TeskDBMutationHandle::Run() {
  int recorded = 0;
  bool finishedEarlier = false;
  bool deliverNow = false;
  {
    // The pending job is claimed under the lock but carried out after it, because Deliver and
    // OnMutationProgress lock the same mutex.
    std::lock_guard<std::mutex> lock(progressMutex);
    if (deliverPending) {
      deliverPending = false;
      deliverNow = true;
      recorded = status;
    } else if (writeDone != 0) {
      writeDone = 0;
      finishedEarlier = true;
      recorded = status;
    }
  }
  if (deliverNow) {
    Deliver(recorded);
    return;
  }
  if (finishedEarlier) {
    OnMutationProgress(true, recorded);
    return;
  }
  TeskDBConnectionHandle *connection = owner->connection;
  int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Error setting the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
    // Both halves are reported although nothing was written; with the finish alone the flags would
    // stop at 2 and the callback would never come.
    OnMutationProgress(false, 0);
    OnMutationProgress(true, err);
    return;
  }
  TableHandle *table = TableOf(entry->table);
  FennClient *fenn = connection->fenn();
  // Whether the put path took the row: then its completion reports the
  // finished write, whatever the call returned.
  bool taken = false;
  // An append or increment reads the row as the server holds it: the puts
  // of the row buffered before it are written first.
  if (type == kMutationAppend) {
    put()->SetReturnResult(true);
    err = apiCommonAppendRPC(put(), table, fenn, true, true);
  } else if (type == kMutationIncrement) {
    err = apiCommonIncrementRPC(increment(), table, fenn, true);
  } else {
    taken = EnterPutBuffer(&err);
  }
  if ((err == kStale || err == -kStale) && !retried && !taken) {
    retried = true;
    TESK_TRACE(LibHdfsApi, Debug, "First try for flush failed with error: %s(%lld)",
               ApiCommonErrorString(err), (long long)err);
    TeskCRowConstraint *lists[] = {row->familyList};
    // This run reported nothing yet: the retried run reports the one part.
    const int requeued = Requeue(lists, 1, true, false);
    if (requeued == 0) return;
    TESK_TRACE(LibHdfsApi, Error, "Could not re-enqueue mutation request. err = %s(%lld)",
               ApiCommonErrorString(requeued), (long long)requeued);
    err = requeued;
  }
  if (retried) connection->FlushAllTables();
  const bool reportFinish = !taken;
  OnMutationProgress(false, 0);
  // For a taken row the report above may already have led to delivery and the handle may be gone,
  // so only a local is read here.
  if (reportFinish) OnMutationProgress(true, err);
}

void TeskDBMutationHandle::OnMutationProgress(bool finished, int reported, bool onCaller) {
  bool deliver = false;
  int finalStatus = 0;
  if (!finished) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(progressMutex);
      first = ++bufferedParts == 1;
    }
    // Called without the lock and before bit 0 is set, so a finish arriving meanwhile cannot
    // deliver ahead of it. The second part of a retry does not repeat it.
    if (first) owner->MutationBuffered(sequence, onCaller);
    std::lock_guard<std::mutex> lock(progressMutex);
    if (bufferedParts >= expectedParts) flags |= 1;
    deliver = flags == 3;
    if (deliver) flags |= 4;
    finalStatus = status;
    // The program hears of its write on a library thread, never inside
    // the send.
    if (deliver && onCaller) deliverPending = true;
  } else {
    std::lock_guard<std::mutex> lock(progressMutex);
    flags |= 2;
    status = reported;
    // Buffered then finished goes 0, 1, 3; the reverse goes 0, 2, 3. Adding 4 gives 7, which marks
    // the delivery as claimed so that it happens once.
    deliver = (flags & 7) == 3;
    if (deliver) flags |= 4;
    finalStatus = status;
  }
  if (!deliver) return;
  if (onCaller && HighPriThreadPoolSubmit(this)) return;
  Deliver(finalStatus);
}

bool TeskDBMutationHandle::ProducesResult() const {
  if (type == kMutationAppend || type == kMutationIncrement) return true;
  // An object-store put answers the version id the server gave it.
  return type == kMutationObjectStorePut && row->result != nullptr &&
         row->result->versionIdLength != 0;
}

void TeskDBMutationHandle::Deliver(int finalStatus) {
  TeskDBClientHandle *client = owner;
  TeskDBResultHandle *result = nullptr;
  if (finalStatus == 0 && row->result != nullptr && ProducesResult()) {
    // The result handle takes over the row's result. The row's pointer is cleared below so that
    // the destructor does not delete it again.
    result = new TeskDBResultHandle(client, entry, row->result);
  } else {
    delete row->result;
  }
  row->result = nullptr;
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    deliverPending = false;
  }
  ReleaseEntry();
  hb_mutation_cb cb = callback;
  // Cleared before the call so that a resend from inside the callback does not look like one still
  // in flight.
  callback = nullptr;
  // The callback may destroy the handle, so the sequence and the client are kept in locals for
  // OpDone.
  const int64_t done = sequence;
  cb(finalStatus, AsC(client), reinterpret_cast<hb_mutation_t>(this), AsC(result), userData);
  client->OpDone(true, done);
}

}  // namespace tesk
