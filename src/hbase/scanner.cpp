// hb_scanner_*: scanners, their steps on a DB async work slot and the
// delivery of each batch.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hbase/active_scanners.h"
#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase/get_handle.h"
#include "hbase/result_handle.h"
#include "hbase/scan_handle.h"
#include "hbase/object_store_api.h"
#include "hbase/refusals.h"
#include "platform/clock.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/dispatch.h"
#include "table/c/c_user_info.h"
#include "table/table_layer.h"

namespace tesk {

namespace {

// Caps the results made for one fetch, whatever the program asked for: a maxRows of 0 gives 1, 40
// gives 40 and 5000 gives 100.
constexpr int32_t kMaxRowsPerFetch = 100;
// SetUp answers this when it gets no table scanner. The table is already held by then, so the
// error stays in setupError for later calls.
constexpr int32_t kScannerNotCreated = -10000;

// Shared by the scanners of all clients, whose mutexes differ, hence atomic. The first scanner to
// dispatch passes 1 to DbAsyncWorkSlot, the next passes 2.
std::atomic<int64_t> scanSlotCounter{0};

// The slot and the table layer call back through plain function pointers, so the handle travels as
// the void pointer and is cast back here.
void SlotStep(void *data, int32_t) { static_cast<TeskDBScanHandle *>(data)->RunOnSlot(); }
void NextDone(void *user, int status) {
  static_cast<TeskDBScanHandle *>(user)->OnScanNextDone(status);
}
void CloseDone(void *user, int status) {
  static_cast<TeskDBScanHandle *>(user)->OnScanCloseDone(status);
}

// "Retry" answers of busy servers: one line a minute or per 100 of them,
// with the count; the table name is an argument, never the format.
void LogRetryAnswer(const std::string &table, int status) {
  // These statics serve every scan in the process, so the count mixes tables and the line names
  // only the table of the latest answer.
  static std::mutex lock;
  static int64_t notedMs = -1;
  static uint16_t count = 0;
  const int64_t nowMs = CurrentClock().RealtimeNanos() / 1000000;
  std::lock_guard<std::mutex> guard(lock);
  // -1 means nothing was logged yet: the first answer is logged at once, without a count.
  if (notedMs < 0) {
    TESK_TRACE(Global, Info, "Failed to scan rows of table %s. err=%s(%d)\n", table,
               ApiCommonErrorString(status), status);
    notedMs = nowMs;
    return;
  }
  ++count;
  // Checked only when an answer arrives. After a line resets count to 0, the 101st further answer
  // logs again even within the minute.
  if (nowMs - notedMs > 60000 || count > 100) {
    TESK_TRACE(Global, Info, "Failed to scan rows of table %s. err=%s(%d) hit %d times\n", table,
               ApiCommonErrorString(status), status, static_cast<int>(count));
    notedMs = nowMs;
    count = 0;
  }
}

}  // namespace

TeskDBScanHandle::TeskDBScanHandle(TeskDBClientHandle *client) : TeskDBOpHandle(kOpScan) {
  owner = client;
}

// Results of an undelivered batch are still owned here; slots handed out were set to null, which
// delete ignores. The paths that delete the handle release or clear its table entry first.
TeskDBScanHandle::~TeskDBScanHandle() {
  for (ApiCommonResult *r : prepared) delete static_cast<TeskCResult *>(r);
  delete scanner;
}

// Picks the slot on first use and keeps it, so a scanner's steps share one slot and its
// active-scanner record is added and removed under the same number. On false nothing was counted,
// so the caller must not call OpDone.
bool TeskDBScanHandle::Dispatch() {
  TeskDBClientHandle *client = owner;
  std::lock_guard<std::mutex> lock(client->mutex);
  if (slot == 0) slot = DbAsyncWorkSlot(static_cast<uint32_t>(scanSlotCounter.fetch_add(1) + 1));
  if (slot == 0) return false;
  // Counted before queueing, under the client's mutex, so that the step's OpDone cannot come ahead
  // of its own count.
  ++client->outstandingOps;
  // The queue record is the handle's own member, so the handle must outlive the queued step and
  // can have only one queued at a time.
  DispatchToCpu(slot, SlotStep, this, 0, 0, &work);
  return true;
}

// Chooses the step by the pending callback: with nextCallback set it fetches, otherwise it closes.
// Whichever path is taken ends in one OpDone, matching the count taken by Dispatch; for a started
// fetch that is in Run, for a close in FinishClose.
void TeskDBScanHandle::RunOnSlot() {
  // Held in a local because the handle may be deleted, here or by the program's callback, before
  // OpDone is called.
  TeskDBClientHandle *client = owner;
  TeskDBConnectionHandle *connection = client->connection;
  const int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    // Letting the table go makes the next hb_scanner_next see no entry and do the whole set-up
    // again.
    ReleaseEntry();
    if (nextCallback != nullptr) {
      hb_scanner_cb cb = nextCallback;
      // Cleared before the call, so that the callback itself may ask for the next batch or destroy
      // the scanner without being refused as already in progress.
      nextCallback = nullptr;
      cb(err, reinterpret_cast<hb_scanner_t>(this), nullptr, 0, userData);
    } else if (closeCallback != nullptr) {
      hb_scanner_destroy_cb cb = closeCallback;
      closeCallback = nullptr;
      cb(err, reinterpret_cast<hb_scanner_t>(this), userData);
      delete this;
    }
    client->OpDone(false, -1);
    return;
  }
  // Recorded for as long as the fetch or close runs; the completion removes it under the same
  // mutex. A close without a table scanner has nothing to record.
  if (scanner != nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    AddActiveScanner(slot, scanner);
  }
  if (nextCallback != nullptr) {
    TableHandle *table = TableOf(entry->table);
    const int32_t wanted = std::min(scan.maxRows > 0 ? scan.maxRows : 1, kMaxRowsPerFetch);
    // The results are made up front for the table layer to fill, and returned tells how many it
    // filled. Run hands those out and deletes the rest.
    for (int32_t i = 0; i < wanted; ++i) {
      prepared.push_back(new TeskCResult(scan.nameSpace, scan.nameSpaceLength, scan.tableName,
                                         scan.tableNameLength, nullptr, 0,
                                         static_cast<int64_t>(table->schemaVersion()), true,
                                         false));
    }
    returned = 0;
    const int started = apiCommonScanNextAsync(&prepared, table, scanner, &returned, NextDone,
                                               this, &fetch);
    // A fetch that did not start goes through the normal completion, so the active record is
    // removed and the program still gets its answer. When it did start, the handle must not be
    // touched here any more: the completion may already have run and the callback destroyed the
    // scanner.
    if (started != 0) OnScanNextDone(started);
    return;
  }
  if (scanner != nullptr) {
    // The close's own completion ends this step (and the client's count).
    scanner->CloseAsync(CloseDone, this);
    return;
  }
  // A scanner destroyed before its first successful set-up has no table scanner to close, so the
  // close ends at once with status 0.
  FinishClose(0);
}

// Stores the status under the mutex because Run reads it, usually on another thread. The lock is
// dropped before the hand-over, since Run takes the same mutex.
void TeskDBScanHandle::OnScanNextDone(int fetchStatus) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    status = fetchStatus;
    RemoveActiveScanner(slot, scanner);
  }
  // When the pool does not take the work, the batch is delivered on this thread, so the callback
  // is still called.
  if (!HighPriThreadPoolSubmit(this)) Run();
}

void TeskDBScanHandle::OnScanCloseDone(int closeStatus) {
  if (closeStatus != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Failed to close the scanner: %s(%d)",
               ApiCommonErrorString(closeStatus), closeStatus);
  }
  {
    // This lock must end before FinishClose, which deletes the handle and the mutex with it.
    std::lock_guard<std::mutex> lock(mutex);
    RemoveActiveScanner(slot, scanner);
  }
  FinishClose(closeStatus);
}

// The order matters: the table is released, the callback sees the handle while it still exists,
// then the handle goes. OpDone comes last, through the local client, so the client counts the
// operation until the callback has returned. A failed close deletes the handle just the same.
void TeskDBScanHandle::FinishClose(int closeStatus) {
  TeskDBClientHandle *client = owner;
  ReleaseEntry();
  hb_scanner_destroy_cb cb = closeCallback;
  closeCallback = nullptr;
  if (cb != nullptr) cb(closeStatus, reinterpret_cast<hb_scanner_t>(this), userData);
  delete this;
  client->OpDone(false, -1);
}

// Turns the finished fetch into one callback: an error with no batch, or the rows with their
// family names resolved. Everything kept for this fetch is cleared before the callback, which may
// start the next one.
void TeskDBScanHandle::Run() {
  TeskDBClientHandle *client = owner;
  int32_t fetchStatus;
  {
    std::lock_guard<std::mutex> lock(mutex);
    fetchStatus = status;
  }
  const std::string table = NameText(scan.tableName, scan.tableNameLength);
  std::vector<hb_result_t> results;
  // The busy answer is recognised with either sign and logged at a limited rate; other errors get
  // a line each.
  if (fetchStatus == kAgain || fetchStatus == -kAgain) {
    LogRetryAnswer(table, fetchStatus);
  } else if (fetchStatus != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Failed to scan rows of table %s. err=%s(%lld)", table,
               ApiCommonErrorString(fetchStatus), (long long)fetchStatus);
  } else {
    struct Names : FamilyNameSource {
      FennClient *fenn;
      TableHandle *handle;
      char *GetColumnFamilyName(int32_t id) override {
        return ApiCommonGetColumnFamilyName(fenn, handle, id);
      }
    } names;
    names.fenn = client->connection->fenn();
    names.handle = TableOf(entry->table);
    // Keeps the index inside prepared whatever count came back: 120 returned for 100 prepared
    // results gives 100 rows.
    const int32_t rows = std::min<int32_t>(returned, static_cast<int32_t>(prepared.size()));
    for (int32_t i = 0; i < rows && fetchStatus == 0; ++i) {
      auto *row = static_cast<TeskCResult *>(prepared[i]);
      // A row whose families cannot all be named is not handed out: the
      // batch fails with the row's error.
      fetchStatus = row->ResolveFamilyNames(&names, &scan.familyNames);
      if (fetchStatus != 0) {
        TESK_TRACE(LibHdfsApi, Error, "Failed to scan rows of table %s. err=%s(%lld)", table,
                   ApiCommonErrorString(fetchStatus), (long long)fetchStatus);
        break;
      }
      results.push_back(AsC(new TeskDBResultHandle(client, entry, row)));
      // The row now belongs to the result handle; the null keeps the clean-up loop below from
      // deleting it a second time.
      prepared[i] = nullptr;
    }
    // If the third row fails, the handles of the first two are destroyed here, while the third and
    // those after it are still in prepared and go with the loop below.
    if (fetchStatus != 0) {
      for (hb_result_t result : results) hb_result_destroy(result);
      results.clear();
    }
  }
  for (ApiCommonResult *r : prepared) delete static_cast<TeskCResult *>(r);
  prepared.clear();
  hb_scanner_cb cb = nextCallback;
  nextCallback = nullptr;
  // The end of the scan is an empty batch: an array of no results.
  hb_result_t none[1] = {nullptr};
  hb_result_t *batch = results.empty() ? none : results.data();
  // An error passes a null array and size 0, the end of the scan a non-null array and size 0. The
  // array lives in this call's frame, so it is valid only during the callback. Afterwards only the
  // local client is used, as the callback may have destroyed the scanner.
  cb(fetchStatus, reinterpret_cast<hb_scanner_t>(this), fetchStatus == 0 ? batch : nullptr,
     results.size(), userData);
  client->OpDone(false, -1);
}

}  // namespace tesk

using namespace tesk;

namespace {

// started is set once a next has passed set-up, even if its dispatch then fails, and is not reset.
// A failed set-up leaves the settings open to change.
#define REFUSE_IF_STARTED(s) \
  REFUSE_IF((s)->started, "Cannot modify the scanner object after scan has started.")

TeskDBScanHandle *AsScan(hb_scanner_t s) { return reinterpret_cast<TeskDBScanHandle *>(s); }

// The first next: table, families, table scanner. 0 or the error.
int SetUp(TeskDBScanHandle *s) {
  TeskDBClientHandle *client = s->owner;
  TeskDBConnectionHandle *connection = client->connection;
  int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Unable to set the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
    return err;
  }
  const std::string table = NameText(s->scan.tableName, s->scan.tableNameLength);
  char *path = MapTableName(s->scan.tableName, s->scan.tableNameLength);
  if (path == nullptr) return kInvalid;
  err = connection->GetTableInode(path, &s->entry);
  // Freed before the error check, so that success and failure both give the path back.
  std::free(path);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not open table %s.", table);
    return err;
  }
  // From here on a failure keeps the table (a later next answers it).
  TeskCRowConstraint *lists[] = {&s->scan.constraint};
  err = s->ResolveFamilies(lists, 1, false);
  if (err != 0) return err;
  s->scanner = apiCommonGetScanner(&s->scan, TableOf(s->entry->table), connection->fenn());
  if (s->scanner == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Failed to create scanner for table %s", table);
    return kScannerNotCreated;
  }
  return 0;
}

}  // namespace

extern "C" {

// Only makes the handle. The table is opened by the first next, so a wrong table name shows up in
// that call's callback and not here.
int32_t hb_scanner_create(hb_client_t client, hb_scanner_t *scanner) {
  REFUSE_IF(client == nullptr || !AsClient(client)->ConnectionAlive(), "client handle is NULL");
  REFUSE_IF(scanner == nullptr, "scanner pointer is NULL");
  *scanner = reinterpret_cast<hb_scanner_t>(new TeskDBScanHandle(AsClient(client)));
  return 0;
}

int32_t hb_scanner_set_table(hb_scanner_t scanner, const char *table, size_t table_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(table == nullptr, "table name is NULL");
  REFUSE_IF(table_len == 0, "table name len is 0");
  REFUSE_IF_STARTED(s);
  s->scan.tableName = table;
  s->scan.tableNameLength = table_len;
  return 0;
}

int32_t hb_scanner_set_namespace(hb_scanner_t scanner, const char *name_space,
                                 size_t name_space_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(name_space == nullptr, "namespace is NULL");
  REFUSE_IF(name_space_len == 0, "namespace name len is 0");
  REFUSE_IF_STARTED(s);
  s->scan.nameSpace = name_space;
  s->scan.nameSpaceLength = name_space_len;
  return 0;
}

int32_t hb_scanner_set_start_row(hb_scanner_t scanner, const unsigned char *start_row,
                                 size_t start_row_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(start_row == nullptr, "start row is NULL");
  REFUSE_IF(start_row_len == 0, "start row len is 0");
  REFUSE_IF_STARTED(s);
  s->scan.startRow = start_row;
  s->scan.startRowLength = start_row_len;
  return 0;
}

int32_t hb_scanner_set_end_row(hb_scanner_t scanner, const unsigned char *end_row,
                               size_t end_row_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(end_row == nullptr, "stop row is NULL");
  REFUSE_IF(end_row_len == 0, "stop row len is 0");
  REFUSE_IF_STARTED(s);
  s->scan.stopRow = end_row;
  s->scan.stopRowLength = end_row_len;
  return 0;
}

// Unlike the other setters this one needs the table scanner, so it is refused until a first next
// has created it, and it stays allowed after the scan has started.
int32_t hb_scanner_set_next_row(hb_scanner_t scanner, const unsigned char *row, size_t row_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(row == nullptr, "next row is NULL");
  REFUSE_IF(row_len == 0, "next row len is 0");
  REFUSE_IF(s->scanner == nullptr, "scanner in scanner handle is NULL");
  s->scanner->SetNextRow(row, static_cast<int64_t>(row_len));
  return 0;
}

int32_t hb_scanner_add_column(hb_scanner_t scanner, const unsigned char *family,
                              size_t family_len, const unsigned char *qualifier,
                              size_t qualifier_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(family == nullptr, "family is NULL");
  REFUSE_IF_STARTED(s);
  // Without a qualifier the length goes in as 0, whatever the caller passed.
  s->scan.constraint.AddColumn(reinterpret_cast<const char *>(family), family_len, qualifier,
                               qualifier != nullptr ? qualifier_len : 0, false, 0, nullptr, 0);
  return 0;
}

int32_t hb_scanner_set_num_versions(hb_scanner_t scanner, int8_t versions) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF_STARTED(s);
  s->scan.constraint.maxVersions = versions;
  s->scan.constraint.hasMaxVersions = 1;
  return 0;
}

int32_t hb_scanner_set_num_max_rows(hb_scanner_t scanner, uint32_t max_rows) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF_STARTED(s);
  // Clamped before the cast: 3000000000 would turn negative and then be fetched as one row at a
  // time. It becomes 2147483647, which RunOnSlot cuts to its limit per fetch.
  s->scan.maxRows = static_cast<int32_t>(std::min<uint32_t>(max_rows, INT32_MAX));
  return 0;
}

int32_t hb_scanner_set_timerange(hb_scanner_t scanner, int64_t min_ts, int64_t max_ts) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(min_ts < 0, "min timestamp cannot be negative");
  REFUSE_IF(max_ts < 0, "max timestamp cannot be negative");
  // An empty range is refused: 5 to 5 fails, while 5 to 6 is the narrowest range from 5.
  REFUSE_IF(max_ts <= min_ts, "max timestamp cannot be <= min timestamp");
  REFUSE_IF_STARTED(s);
  s->scan.constraint.minTime = min_ts;
  s->scan.constraint.maxTime = max_ts;
  return 0;
}

int32_t hb_scanner_set_timestamp(hb_scanner_t scanner, int64_t ts) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  REFUSE_IF_STARTED(s);
  // One timestamp becomes a range whose upper end is excluded: 1000 is stored as 1000 to 1001.
  s->scan.constraint.minTime = ts;
  // The latest time has no successor: it keeps the open upper bound.
  s->scan.constraint.maxTime = ts == INT64_MAX ? INT64_MAX : ts + 1;
  return 0;
}

int32_t hb_scanner_set_filter(hb_scanner_t scanner, const char *filter, int32_t filter_len) {
  TeskDBScanHandle *s = AsScan(scanner);
  REFUSE_IF(s == nullptr, "scanner handle is NULL");
  REFUSE_IF_STARTED(s);
  // The old filter goes before the new text is parsed, so a failed call, or one with null or empty
  // text, leaves the scan with no filter rather than the previous one.
  delete s->scan.filterHolder;
  s->scan.filterHolder = nullptr;
  if (filter != nullptr && filter_len > 0) {
    auto *holder = new GetFilterHolder(filter, static_cast<uint32_t>(filter_len));
    if (holder->parser.Parse() != nullptr) {
      s->scan.filterHolder = holder;
      return 0;
    }
    delete holder;
  }
  TESK_TRACE(ApiCommon, Error, "Could not serialize filter string");
  return kInvalid;
}

// Only a missing callback is reported by the return value. Other failures reach the program
// through the callback while this returns 0, and that callback may run on the calling thread
// before this returns.
int32_t hb_scanner_next(hb_scanner_t scanner, hb_scanner_cb cb, void *extra) {
  if (cb == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "callback is NULL");
    return kInvalid;
  }
  TeskDBScanHandle *s = AsScan(scanner);
  if (s == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "scanner handle is NULL");
    cb(kInvalid, nullptr, nullptr, 0, extra);
    return 0;
  }
  if (!s->owner->ConnectionAlive()) {
    TESK_TRACE(LibHdfsApi, Error, "client handle is NULL");
    cb(kInvalid, scanner, nullptr, 0, extra);
    return 0;
  }
  if (s->nextCallback != nullptr || s->closeCallback != nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "An asynchronous operation is already in progress.");
    cb(kInvalid, scanner, nullptr, 0, extra);
    return 0;
  }
  if (s->entry == nullptr) {
    // The first next, or one after the scanner let its table go (a set-up
    // that failed before it held the table, a step that could not set the
    // thread's user): a table scanner of a table let go is of no use.
    delete s->scanner;
    s->scanner = nullptr;
    s->setupError = SetUp(s);
  }
  if (s->setupError != 0) {
    cb(s->setupError, scanner, nullptr, 0, extra);
    // A set-up that failed before holding the table may be tried again.
    if (s->entry == nullptr) s->setupError = 0;
    return 0;
  }
  // The callback and its data must be in place before Dispatch, because the slot may run the step
  // at once.
  s->nextCallback = cb;
  s->userData = extra;
  s->started = true;
  if (!s->Dispatch()) {
    // Nothing was queued or counted, so there is no OpDone; clearing the callback lets a later
    // next or destroy through.
    s->nextCallback = nullptr;
    cb(kNotAvailable, scanner, nullptr, 0, extra);
  }
  return 0;
}

int32_t hb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb cb, void *extra) {
  TeskDBScanHandle *s = AsScan(scanner);
  if (s == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "scanner handle is NULL");
    if (cb != nullptr) cb(kInvalid, nullptr, extra);
    return 0;
  }
  // A refused destroy leaves the scanner alive, and the program has to call again once the pending
  // callback has been made.
  if (s->nextCallback != nullptr || s->closeCallback != nullptr) {
    TESK_TRACE(LibHdfsApi, Warn, "An asynchronous operation is already in progress.");
    if (cb != nullptr) cb(kInvalid, scanner, extra);
    return 0;
  }
  if (!s->owner->ConnectionAlive()) {
    // Its connection (and the table it held) is gone: only the handle is left.
    if (cb != nullptr) cb(kInvalid, scanner, extra);
    // Dropped without a release, because the connection that would take the entry back no longer
    // exists.
    s->entry = nullptr;
    delete s;
    return 0;
  }
  s->closeCallback = cb;
  s->userData = extra;
  s->closing = true;
  // Once Dispatch has returned true, the handle may already be deleted by the slot and must not be
  // used here.
  if (!s->Dispatch()) {
    // No slot thread: the close runs here.
    s->closeCallback = nullptr;
    if (s->scanner != nullptr) s->scanner->Close();
    s->ReleaseEntry();
    if (cb != nullptr) cb(0, scanner, extra);
    delete s;
  }
  return 0;
}

}  // extern "C"
