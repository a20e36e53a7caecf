// A scanner reads the rows of one table in key order from a start key to
// before a stop key, tablet after tablet. Each scan call fills one
// ScanBuffer; filled buffers wait in a ready queue; readers take rows from
// the current buffer and the next buffer from the queue when it is used up.
// After three fetches the queue is refilled ahead of the reader (scan-ahead)
// on a writer/flusher thread, or, for asynchronous readers, as a step on the
// reader's dispatcher slot.
//
// One scanner is read through one model for its whole life: Next and Close
// from plain threads, NextAsync and CloseAsync from dispatcher steps (which
// never block). One reader at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "dbserver.pb.h"
#include "async/async_worker_pool.h"
#include "rpc/runtime/dispatch.h"
#include "table/rpc/scan_rpc_async.h"
#include "table/rpc/tablet_entry.h"
#include "table/scan/scan_buffer.h"

namespace tesk {

class AsyncReqBuffer;
class FennClient;
class RpcBinding;
class Scanner;
class TableHandle;

// (user data, error): the end of an asynchronous read or close.
using ScannerCallback = void (*)(void *user, int error);

// What the caller of a fetch may add: a function that derives where a
// scan that reached its end goes on from its last row (tailing; a new[]
// array the scanner frees), a row decoder run on every row while a buffer
// is indexed, and outputs.
struct ScanFetchHooks {
  int (*nextKey)(const uint8_t *lastKey, uint64_t length, uint8_t **key,
                 uint64_t *keyLength) = nullptr;
  int32_t (*decoder)(TableHandle *table, Arena *arena, ScannedRow *row, void *arg) = nullptr;
  void *decoderArg = nullptr;
  bool *needsRefill = nullptr;     // the queue is below both limits
  int32_t *memoryAdded = nullptr;  // memory of the buffer queued, 0 for none
};

// A step waiting for the step lock or for a fetch: its continuation and
// the dispatcher slot it runs on (0: run by the thread that wakes it).
struct ScannerWaiter {
  WorkItemHeader item{};
  Scanner *scanner = nullptr;
  void (*resume)(ScannerWaiter *waiter) = nullptr;
  int cpu = 0;
  ScannerWaiter *nextWaiter = nullptr;
};

// The record of one asynchronous fetch.
struct ScannerFetchStep : ScannerWaiter {
  ScanFetchHooks hooks;
  ScannerCallback callback = nullptr;
  void *user = nullptr;
  ScanBuffer *buffer = nullptr;
  int64_t pauseMicros = 0;
  int64_t startMs = 0;
  int error = 0;
  bool appliedNextRow = false;
  bool admitted = false;
  PoolWorkItem poolItem;
  AsyncScanRecord rpc;
};

// The caller-owned record of one asynchronous read (or close), with the
// record of the fetch it may start; untouched by the caller until its
// callback has run.
struct ScannerStep : ScannerWaiter {
  int64_t wanted = 0;
  ScannedRow *rows = nullptr;
  int32_t *returned = nullptr;
  ScanBuffer **used = nullptr;
  ScannerCallback callback = nullptr;
  void *user = nullptr;
  ScannerFetchStep fetch;
};

class Scanner {
 public:
  static constexpr int32_t kDefaultMaxBuffers = 1;
  static constexpr int32_t kDefaultMaxBytes = 65536;
  static constexpr int64_t kDefaultPrefetch = 65536;
  static constexpr int64_t kGrownPrefetch = 131072;
  static constexpr int32_t kFetchesBeforeScanAhead = 3;
  // Row limits of an index table's first fetch and of its second and
  // third, so that the first rows come back early.
  static constexpr uint64_t kFirstIndexRows = 128;
  static constexpr uint64_t kEarlyIndexRows = 512;

  Scanner();
  ~Scanner();
  Scanner(const Scanner &) = delete;
  Scanner &operator=(const Scanner &) = delete;

  // Opens the scan of [start, stop) (an empty stop: to the table's end; a
  // stop equal to the start: that one row). 0, or 1 when not opened.
  int Init(FennClient *client, TableHandle *table, const uint8_t *start, int64_t startLength,
           const uint8_t *stop, int64_t stopLength, const fs::RowConstraint &constraint,
           bool flushBeforeFetch, bool decompress, bool flag14);
  int InitEx(FennClient *client, TableHandle *table, const uint8_t *start, int64_t startLength,
             const uint8_t *stop, int64_t stopLength, const fs::RowConstraint &constraint,
             bool flushBeforeFetch, bool decompress, bool streamFetch, int32_t maxBuffers,
             int32_t maxBytes, bool flag14);

  // Blocks until rows or the end are known: at most `wanted` rows of one
  // buffer copied to `rows`. 0 (with 0 rows: the end) or the scan's error,
  // reported once the buffered rows are delivered. Replaced buffers go to
  // `*used` when given (the caller frees them), else are freed.
  int Next(int64_t wanted, ScannedRow *rows, int32_t *returned, ScanBuffer **used = nullptr);
  // As Next without blocking: returns 0 at once; callback(user, error)
  // follows, possibly before the return.
  int NextAsync(int64_t wanted, ScannedRow *rows, int32_t *returned, ScanBuffer **used,
                ScannerCallback callback, void *user, ScannerStep *step);
  // Never blocks: `*row` is the row at the row iterator (not advanced) or
  // null; 0 or the scan's error.
  int GetRowFromBuffer(const ScannedRow **row, int32_t *releasedMemory, ScanBuffer **used);
  // Reading continues from `key`.
  void SetNextRow(const uint8_t *key, int64_t length);
  int32_t BufferedMemory();
  bool NeedsRefill();
  // The reader's view of the buffers under the scanner's lock: room for
  // more fetched buffers (below both limits), and nothing left to read (no
  // queued buffer, the current one read to its end). TryBufferState
  // answers false, setting nothing, when the lock is busy.
  // `emptyFetches` (may be null) gets the count of empty fetches in a row.
  void BufferState(bool *room, bool *drained, int32_t *emptyFetches = nullptr);
  bool TryBufferState(bool *room, bool *drained, int32_t *emptyFetches = nullptr);
  // Waits for a running fetch and frees every buffer. 0.
  int Close();
  // Without a step the scanner's own close step is used.
  void CloseAsync(ScannerCallback callback, void *user, ScannerStep *step = nullptr);
  void SetFlushBeforeFetch(bool on) { flushBeforeFetch_ = on; }
  // The scan's filter: sent with every request, replaced by the state the
  // server returns.
  void SetFilter(const fs::FilterMsg &filter) { filter_ = filter; }
  const fs::FilterMsg &filter() const { return filter_; }
  // The most rows each reply may carry (index tables set their own).
  void SetMaxRows(uint64_t rows) { request_.set_maxrows(rows); }
  // The identity of the stream consumer the scan serves: the hash of its
  // client id (0 for every other scan).
  void SetClientIdHash(uint64_t hash) { clientIdHash_ = hash; }
  uint64_t clientIdHash() const { return clientIdHash_; }

  // Fetches one buffer into the ready queue (or the scan ends or fails)
  // with the scanner mutex held throughout; stores the last error.
  void FetchDataInternal(const ScanFetchHooks &hooks = {});
  // The same as steps; callback(user, error) at the end.
  void FetchData(const ScanFetchHooks &hooks, ScannerCallback callback, void *user,
                 ScannerFetchStep *step);
  // Files a reply the caller fetched itself (the data is taken over).
  void UpdateScanAheadBuffer(const fs::ScanResponse &response, char **data, uint64_t *size,
                             const ScanFetchHooks &hooks);
  // The same in three steps, so that the rows of a reply are decoded while
  // the scan already goes on past it. TakeFetchedReply moves the scan past
  // the reply (its next row, or after its last row by hooks.nextKey) and
  // gives its rows indexed in a buffer that takes over the data: null for
  // a reply without rows, or one whose rows do not index (the scan's error
  // is then set). DecodeFetchedRows runs hooks.decoder on the buffer's
  // rows without the scanner's lock: 0, or the error of rows that do not
  // decompress. QueueFetchedBuffer queues it (a buffer with a decode error
  // is dropped with the scan's error set) and sets the hooks' outputs; a
  // null buffer only sets them. Buffers are queued in the order given.
  ScanBuffer *TakeFetchedReply(const fs::ScanResponse &response, char **data, uint64_t *size,
                               const ScanFetchHooks &hooks);
  int DecodeFetchedRows(ScanBuffer *buffer, const ScanFetchHooks &hooks) const;
  void QueueFetchedBuffer(ScanBuffer *buffer, int decodeError, const ScanFetchHooks &hooks);

  FennClient *client() const { return client_; }
  TableHandle *table() const { return table_; }
  uint64_t scannerId() const { return scannerId_; }
  int64_t configuredPrefetch() const { return configuredPrefetch_; }
  int64_t prefetchBytes() const { return prefetchBytes_; }
  int32_t fetchCount() const { return fetchCount_.load(); }
  int32_t lastError();
  // Keeps `error` for the scan's reader, who gets the rows fetched before
  // it first.
  void StoreError(int32_t error);
  bool initialised() const { return initialised_; }
  const fs::ScanRequest &request() const { return request_; }
  size_t currentRowCount() const { return current_ ? current_->rows.size() : 0; }
  bool HasQueuedBuffers();

  // Read by the stream consumer.
  uint32_t rowIterator = 0;
  int32_t emptyFetches = 0;
  int32_t expectedSize = 0;
  RpcBinding *const *tabletServers = nullptr;
  int tabletServerCount = 0;

 private:
  enum class Reply { kFinish, kRetryNow, kRetryAfterPause };
  struct FetchState {
    ScanBuffer *buffer = nullptr;
    int64_t pauseMicros = 0;
    int64_t startMs = 0;
    int error = 0;
    bool appliedNextRow = false;
  };

  static void RunScanAhead(void *env, void *self, int32_t unused);
  // The entry line of a fetch with the queue's counts and limits.
  void TraceFetchEntry();
  // Admission: false when the queue is full or the scan has ended.
  bool AdmitFetch(bool async);
  void BeginFetch(FetchState *state, bool async);
  // Finds the tablet of the start key: 0, 1 to look again (a skipped
  // tablet), or the lookup's error.
  int FindTablet(FetchState *state, bool async);
  Reply HandleReply(FetchState *state, int result, const ScanFetchHooks &hooks);
  Reply FileRows(FetchState *state, const ScanFetchHooks &hooks);
  void FinishFetch(FetchState *state, const ScanFetchHooks &hooks, bool admitted);
  bool ApplyNextRow();
  int BuildRowIndex(ScanBuffer *buffer, const ScanFetchHooks &hooks);
  void ContinueAfterLastRow(const ScanBuffer *buffer, const ScanFetchHooks &hooks);
  void Enqueue(ScanBuffer *buffer);
  ScanBuffer *TakeHead();
  void ReplaceCurrent(ScanBuffer *next, ScanBuffer **used);
  void FreeAllBuffers();
  void StartScanAheadLocked();

  // Asynchronous model.
  friend struct ScannerSteps;
  bool TakeStepLock(ScannerWaiter *waiter, void (*resume)(ScannerWaiter *));
  void ReleaseStepLock();
  // Queues `waiter` when a fetch is in progress: true; else false.
  bool QueueFetchWaiter(ScannerWaiter *waiter, void (*resume)(ScannerWaiter *));
  void EndAsyncFetch();
  static void Resume(ScannerWaiter *waiter);

  FennClient *client_ = nullptr;
  TableHandle *table_ = nullptr;
  ScanBuffer *current_ = nullptr;
  std::mutex mutex_;
  std::mutex nextRowLock_;
  std::mutex stepMutex_;  // the step lock's flag and both waiter lists
  bool lockInUse_ = false;
  ScannerWaiter *lockWaiters_ = nullptr;
  ScannerWaiter *fetchWaiters_ = nullptr;
  bool fetchInProgress_ = false;
  AsyncReqBuffer *scanAhead_ = nullptr;
  ScanBuffer *queueHead_ = nullptr;
  ScanBuffer *queueTail_ = nullptr;
  // Set by the fetch under mutex_; a reader that finds the lock taken by a
  // running fetch reads it without.
  std::atomic<int32_t> lastError_{0};
  int32_t queuedBuffers_ = 0;
  int32_t maxBuffers_ = kDefaultMaxBuffers;
  int64_t queuedBytes_ = 0;
  int32_t maxBytes_ = kDefaultMaxBytes;
  std::string nextRow_;
  bool hasNextRow_ = false;
  bool nextRowApplied_ = false;
  fs::ScanRequest request_;
  fs::ScanResponse response_;
  // Read without the scanner's locks (a close, the scan-ahead's start, the
  // fetch count's observers) while a fetch may change them.
  std::atomic<bool> ended_{false};
  std::atomic<int32_t> fetchCount_{0};
  int64_t prefetchBytes_ = kDefaultPrefetch;
  int64_t configuredPrefetch_ = 0;
  uint64_t scannerId_ = 0;
  uint64_t sequence_ = 0;
  uint64_t clientIdHash_ = 0;
  TabletEntry tablet_;
  fs::FilterMsg filter_;
  bool flushBeforeFetch_ = false;
  bool decompress_ = false;
  bool streamFetch_ = false;
  bool initialised_ = false;
  bool flag14_ = false;
  ScannerStep closeStep_;
  ScannerFetchStep aheadStep_;
};

}  // namespace tesk
