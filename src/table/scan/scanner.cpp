// Opening, synchronous reading, polling, re-positioning and closing.
#include "table/scan/scanner.h"

#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "table/scanner_id.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

}  // namespace

Scanner::Scanner() = default;

Scanner::~Scanner() {
  // Close waits for a background fetch, which holds a plain pointer to this object.
  if (initialised_) Close();
}

int Scanner::Init(FennClient *client, TableHandle *table, const uint8_t *start,
                  int64_t startLength, const uint8_t *stop, int64_t stopLength,
                  const fs::RowConstraint &constraint, bool flushBeforeFetch, bool decompress,
                  bool flag14) {
  return InitEx(client, table, start, startLength, stop, stopLength, constraint,
                flushBeforeFetch, decompress, false, kDefaultMaxBuffers, kDefaultMaxBytes,
                flag14);
}

int Scanner::InitEx(FennClient *client, TableHandle *table, const uint8_t *start,
                    int64_t startLength, const uint8_t *stop, int64_t stopLength,
                    const fs::RowConstraint &constraint, bool flushBeforeFetch, bool decompress,
                    bool streamFetch, int32_t maxBuffers, int32_t maxBytes, bool flag14) {
  TESK_TRACE(Client, Debug, " -- Enter Scanner Init -- table %s", PathOf(table));
  // Closing comes before the argument checks, so a refused call leaves the scanner closed. It also
  // gives back the old scanner id before a new one is acquired.
  if (initialised_) Close();
  if (startLength < 0 || stopLength < 0 || table == nullptr) return 1;
  scannerId_ = AcquireScannerId();
  sequence_ = 0;
  fetchCount_ = 0;
  configuredPrefetch_ = client != nullptr ? static_cast<int64_t>(client->scanPrefetchBytes()) : 0;
  prefetchBytes_ = configuredPrefetch_ != 0 ? configuredPrefetch_ : kDefaultPrefetch;
  maxBuffers_ = maxBuffers;
  maxBytes_ = maxBytes;
  client_ = client;
  table_ = table;
  current_ = nullptr;
  lastError_ = 0;
  queuedBuffers_ = 0;
  queuedBytes_ = 0;
  queueHead_ = queueTail_ = nullptr;
  fetchInProgress_ = false;
  scanAhead_ = nullptr;
  tabletServers = nullptr;
  tabletServerCount = 0;
  nextRow_.clear();
  hasNextRow_ = false;
  nextRowApplied_ = false;

  request_.Clear();
  const std::string startKey =
      start != nullptr ? std::string(reinterpret_cast<const char *>(start), startLength) : "";
  request_.set_startrow(startKey);
  const std::string_view stopKey =
      stop != nullptr ? std::string_view(reinterpret_cast<const char *>(stop), stopLength) : "";
  // With start and stop both ab, the stop becomes ab plus a zero byte, the next key in byte order.
  // Two empty keys are left as they are, or a scan without bounds would shrink to the empty key
  // alone.
  if (!stopKey.empty() && stopKey.size() == startKey.size() &&
      CompareKeys(stopKey, startKey) == 0) {
    // A scan of one exact key: its stop lies just behind it.
    request_.set_stoprow(startKey + std::string(1, '\0'));
  } else {
    request_.set_stoprow(std::string(stopKey));
  }
  *request_.mutable_constraint() = constraint;
  request_.set_prefetchbytes(static_cast<uint32_t>(prefetchBytes_));
  if (client != nullptr) {
    client->AddCredentials(request_.mutable_creds(), nullptr, nullptr, nullptr);
  }
  flushBeforeFetch_ = flushBeforeFetch;
  decompress_ = decompress;
  streamFetch_ = streamFetch;
  flag14_ = flag14;
  ended_ = false;
  rowIterator = 0;
  emptyFetches = 0;
  expectedSize = kDefaultPrefetch;
  TESK_TRACE(Client, Debug, "Init scannerPrefetchBytes: %u, expectedSize: %u",
             static_cast<uint32_t>(prefetchBytes_), static_cast<uint32_t>(kDefaultPrefetch));
  initialised_ = true;
  TESK_TRACE(Client, Debug, " -- Exit Scanner Init -- table %s", PathOf(table));
  return 0;
}

int32_t Scanner::lastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void Scanner::StoreError(int32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastError_ = error;
}

bool Scanner::HasQueuedBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queueHead_ != nullptr;
}

// Takes over the buffer; mutex_ must be held, as this does not lock. The size added here is
// subtracted again by TakeHead, so it must not change while the buffer is queued.
void Scanner::Enqueue(ScanBuffer *buffer) {
  buffer->next = nullptr;
  if (queueTail_ != nullptr) {
    queueTail_->next = buffer;
  } else {
    queueHead_ = buffer;
  }
  queueTail_ = buffer;
  ++queuedBuffers_;
  queuedBytes_ += static_cast<int64_t>(buffer->size);
}

ScanBuffer *Scanner::TakeHead() {
  ScanBuffer *head = queueHead_;
  if (head == nullptr) return nullptr;
  queueHead_ = head->next;
  // With the last buffer gone the tail must be cleared too, or the next Enqueue would link behind
  // a buffer no longer in the queue.
  if (queueHead_ == nullptr) queueTail_ = nullptr;
  head->next = nullptr;
  --queuedBuffers_;
  queuedBytes_ -= static_cast<int64_t>(head->size);
  return head;
}

// Makes `next`, which may be null, the buffer being read. With `used` the old buffer goes to the
// front of that chain and becomes the caller's to free, which keeps records copied from it valid;
// without it the buffer and the bytes of its records are gone.
void Scanner::ReplaceCurrent(ScanBuffer *next, ScanBuffer **used) {
  if (current_ != nullptr) {
    if (used != nullptr) {
      current_->next = *used;
      *used = current_;
    } else {
      delete current_;
    }
  }
  current_ = next;
  rowIterator = 0;
}

// Both limits are tested before a fetch, not against its result, so the last one may pass
// maxBytes_: with one byte of room left another fetch is still allowed.
bool Scanner::NeedsRefill() {
  return queuedBuffers_ < maxBuffers_ && queuedBytes_ < maxBytes_;
}

void Scanner::BufferState(bool *room, bool *drained, int32_t *emptyFetchCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  *room = NeedsRefill();
  *drained = queueHead_ == nullptr && (current_ == nullptr || rowIterator >= current_->rows.size());
  if (emptyFetchCount != nullptr) *emptyFetchCount = emptyFetches;
}

// Like BufferState but never waits: when mutex_ is taken it returns false and leaves the outputs
// untouched.
bool Scanner::TryBufferState(bool *room, bool *drained, int32_t *emptyFetchCount) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  *room = NeedsRefill();
  *drained = queueHead_ == nullptr && (current_ == nullptr || rowIterator >= current_->rows.size());
  if (emptyFetchCount != nullptr) *emptyFetchCount = emptyFetches;
  return true;
}

void Scanner::RunScanAhead(void *, void *self, int32_t) {
  static_cast<Scanner *>(self)->FetchDataInternal();
}

// mutex_ must be held. When the queue cannot take the request nothing is marked as running, and
// Next will fetch on its own thread.
void Scanner::StartScanAheadLocked() {
  if (scanAhead_ != nullptr) {
    scanAhead_->Release();
    scanAhead_ = nullptr;
  }
  // Without flusher threads a queued request would never run.
  FlushQueue &queue = FlushQueue::Instance();
  if (queue.threads() == 0 || queue.IsBacklogged()) return;
  // Flag and request are set under one lock, since Next and Close wait only when both are present.
  fetchInProgress_ = true;
  scanAhead_ = queue.SubmitAsyncRequest(&Scanner::RunScanAhead, this);
}

// Copies out rows of one buffer at most: with 30 rows left and 100 wanted it returns 30 without
// fetching more. The current buffer and rowIterator are used without the mutex, so only one thread
// at a time may read.
int Scanner::Next(int64_t wanted, ScannedRow *rows, int32_t *returned, ScanBuffer **used) {
  TESK_TRACE(Client, Debug, " -- Enter Scanner Next -- table %s, numRows = %lld", PathOf(table_),
             static_cast<long long>(wanted));
  int result = 0;
  if (current_ == nullptr || rowIterator >= current_->rows.size()) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (queueHead_ == nullptr && !ended_) {
      if (current_ != nullptr && rowIterator < current_->rows.size()) break;
      if (fetchInProgress_ && scanAhead_ != nullptr) {
        TESK_TRACE(Client, Debug, "Scanner::Next() waiting for scanRPC");
        // The pointer is copied because scanAhead_ may be read only under the mutex, which is
        // released while waiting. The loop then tests everything afresh.
        AsyncReqBuffer *ahead = scanAhead_;
        lock.unlock();
        ahead->WaitDone();
        lock.lock();
        continue;
      }
      if (scanAhead_ != nullptr) {
        scanAhead_->Release();
        scanAhead_ = nullptr;
      }
      TESK_TRACE(Client, Debug, "Scanner::Next() calling scanRPC");
      fetchInProgress_ = true;
      lock.unlock();
      FetchDataInternal();
      lock.lock();
    }
    // A stored error wins over queued buffers, which then stay in the queue. A scan that ended
    // without error gives 0 with no rows.
    result = lastError_;
    if (queueHead_ != nullptr && result == 0) {
      ReplaceCurrent(TakeHead(), used);
      TESK_TRACE(Client, Debug,
                 " -- Scanner Next Got New Buffer -- table %s, Error = %s(%lld), totalRows = "
                 "%lld, bufferSize = %lld",
                 PathOf(table_), ApiCommonErrorString(0), 0LL,
                 static_cast<long long>(current_->rows.size()),
                 static_cast<long long>(current_->size));
      // Reading ahead starts only after some fetches, so a scan of few fetches runs none in the
      // background.
      if (fetchCount_ > kFetchesBeforeScanAhead && !fetchInProgress_ && !ended_) {
        StartScanAheadLocked();
      }
    }
  }
  int32_t copied = 0;
  if (current_ != nullptr) {
    while (rowIterator < current_->rows.size() && copied < wanted) {
      rows[copied++] = current_->rows[rowIterator++];
    }
  }
  if (copied > 0) result = 0;
  *returned = copied;
  TESK_TRACE(Client, Debug,
             " -- Exit Scanner Next -- table %s, Error = %s(%lld), retRows = %lld, numRows = %lld",
             PathOf(table_), ApiCommonErrorString(result), static_cast<long long>(result),
             static_cast<long long>(copied), static_cast<long long>(wanted));
  return result;
}

// Polling counterpart of Next: starts no fetch and never waits. The row is only looked at;
// rowIterator stays put within a buffer, so the same row comes back until it is advanced.
int Scanner::GetRowFromBuffer(const ScannedRow **row, int32_t *releasedMemory,
                              ScanBuffer **used) {
  TESK_TRACE(Client, Debug,
             " -- Enter GetRowFromBuffer -- table %s, rowIterator at %d and totalRows %d",
             PathOf(table_), static_cast<int>(rowIterator),
             static_cast<int>(currentRowCount()));
  *row = nullptr;
  int result = 0;
  int64_t released = 0;
  if (current_ == nullptr || rowIterator >= current_->rows.size()) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      result = lastError_;
      for (;;) {
        ScanBuffer *taken = TakeHead();
        // Added up before ReplaceCurrent may delete the buffer. If one of 4000 bytes is followed
        // by an empty one of 100 and then one with rows, 4100 is reported. The loop ends without a
        // buffer when the queue runs out.
        if (current_ != nullptr) released += static_cast<int64_t>(current_->memory);
        ReplaceCurrent(taken, used);
        TESK_TRACE(
            Client, Debug,
            " -- Scanner Poll Got New Buffer -- table %s, Error = %s(%lld), totalRows = %lld, bufferSize = %lld",
            PathOf(table_), ApiCommonErrorString(result), (long long)result,
            (long long)currentRowCount(), (long long)(current_ != nullptr ? current_->size : 0));
        if (current_ == nullptr || !current_->rows.empty()) break;
      }
    } else {
      result = lastError_;
    }
  }
  if (current_ != nullptr && rowIterator < current_->rows.size()) {
    *row = &current_->rows[rowIterator];
    // Rows come before errors: a stored error shows only when this call has no row to give.
    result = 0;
  }
  TESK_TRACE(
      Client, Debug,
      " -- Exit GetRowFromBuffer Poll -- table %s, Error = %s(%lld), rowIterator at %d and totalRows %d",
      PathOf(table_), ApiCommonErrorString(result), (long long)result,
      static_cast<int>(rowIterator), static_cast<int>(currentRowCount()));
  if (releasedMemory != nullptr) *releasedMemory = static_cast<int32_t>(released);
  return result;
}

// Only records the key; the request changes when ApplyNextRow runs, and buffers already queued
// stay. A second call before that replaces the first key.
void Scanner::SetNextRow(const uint8_t *key, int64_t length) {
  std::lock_guard<std::mutex> lock(nextRowLock_);
  nextRow_.assign(reinterpret_cast<const char *>(key), key ? static_cast<size_t>(length) : 0);
  hasNextRow_ = true;
  nextRowApplied_ = false;
}

// Returns true once for each recorded key, when the request has just been given the new start.
bool Scanner::ApplyNextRow() {
  std::lock_guard<std::mutex> lock(nextRowLock_);
  if (!hasNextRow_ || nextRowApplied_) return false;
  request_.set_startrow(nextRow_);
  nextRowApplied_ = true;
  return true;
}

int32_t Scanner::BufferedMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t memory = current_ != nullptr ? static_cast<int64_t>(current_->memory) : 0;
  for (ScanBuffer *b = queueHead_; b != nullptr; b = b->next) {
    memory += static_cast<int64_t>(b->memory);
  }
  return static_cast<int32_t>(memory);
}

// Expects mutex_ held and no background fetch running. It also releases the scanner id and clears
// initialised_, which makes a second Close do nothing.
void Scanner::FreeAllBuffers() {
  if (scanAhead_ != nullptr) {
    scanAhead_->Release();
    scanAhead_ = nullptr;
  }
  TESK_TRACE(Client, Debug, "Scanner Close called with buffered size %d",
             static_cast<int>((current_ ? current_->size : 0) + queuedBytes_));
  delete current_;
  current_ = nullptr;
  rowIterator = 0;
  FreeScanBuffers(queueHead_);
  queueHead_ = queueTail_ = nullptr;
  queuedBuffers_ = 0;
  queuedBytes_ = 0;
  ReleaseScannerId(scannerId_);
  initialised_ = false;
}

int Scanner::Close() {
  if (!initialised_) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  // Set before waiting, so that Next starts no new scan-ahead while the mutex is released below.
  ended_ = true;
  while (fetchInProgress_ && scanAhead_ != nullptr) {
    TESK_TRACE(Client, Debug,
               " -- Scanner Close -- table %s, waiting background thread to finish",
               PathOf(table_));
    AsyncReqBuffer *ahead = scanAhead_;
    lock.unlock();
    ahead->WaitDone();
    lock.lock();
  }
  // Records copied from the current buffer lose their bytes here.
  FreeAllBuffers();
  return 0;
}

}  // namespace tesk
