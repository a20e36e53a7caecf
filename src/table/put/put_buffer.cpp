/*
 * Puts gather in a buffer taken from a process-wide pool, and the buffer goes back there when its
 * last reference is dropped. Alloc hands out a clean buffer with one reference, ShouldFlush says
 * whether a row still fits, and AddRow records the row and the flags derived from it. Free and
 * Discard both end in ReturnToPool, which keeps or deletes the buffer. The pool has its own mutex,
 * apart from the mutex in each buffer.
 */
#include "table/put/put_buffer.h"

#include "fs/client/client_settings.h"
#include "platform/check.h"
#include "platform/trace.h"
#include "table/common/api_common_rows.h"
#include "table/c/c_put.h"
#include "table/put/put_controller.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

// A last-in, first-out list chained through pbNext, the same field that links a buffer into its
// client's list while it is in use.
struct Pool {
  DbClntPutBuffer *head = nullptr;
  size_t count = 0;
};

Pool &ThePool() {
  static Pool *pool = new Pool();
  return *pool;
}

}  // namespace

std::mutex &PutPoolMutex() {
  static std::mutex *mutex = new std::mutex();
  return *mutex;
}

uint64_t PutBufferSize() { return Settings().putBufferSize; }

DbClntPutBuffer *DbClntPutBuffer::Alloc() {
  TESK_TRACE(Client, Debug, "Alloc putBuf");
  DbClntPutBuffer *buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(PutPoolMutex());
    Pool &pool = ThePool();
    if (pool.head != nullptr) {
      buffer = pool.head;
      pool.head = buffer->pbNext;
      --pool.count;
      TESK_CHECK(buffer->isFree);
      buffer->isFree = false;
    }
  }
  if (buffer == nullptr) {
    buffer = new DbClntPutBuffer();
    buffer->kind = kKind;
  } else {
    // Runs after the pool mutex is released, since Reset destroys leftover rows and may take the
    // controller table's mutex. UnlockAndInternalFree clears just the key range, so a recycled
    // buffer can still carry old state until here.
    buffer->Reset();
  }
  buffer->ref.store(1);
  return buffer;
}

size_t DbClntPutBuffer::PoolSize() {
  std::lock_guard<std::mutex> lock(PutPoolMutex());
  return ThePool().count;
}

// The caller must not hold `mutex`, and must not touch the buffer afterwards unless it has another
// reference.
void DbClntPutBuffer::Free() {
  TESK_TRACE(Client, Debug, "Free: Freeing putBuf %p", static_cast<void *>(this));
  mutex.lock();
  TESK_CHECK(ref.load() > 0);
  ref.fetch_sub(1);
  UnlockAndInternalFree();
}

void DbClntPutBuffer::Discard() {
  TESK_CHECK(ref.load() == 1);
  // Has to precede ReturnToPool: Reset nulls pbNext, which would cut the pool's chain once the
  // buffer is linked in.
  Reset();
  ref.store(0);
  ReturnToPool();
}

void DbClntPutBuffer::UnlockAndInternalFree() {
  const int32_t left = ref.load();
  if (left != 0) {
    TESK_TRACE(Client, Debug,
               "UnlockAndInternalFree: putBuf %p refCount = %lld, returning without free",
               static_cast<void *>(this), (long long)left);
    mutex.unlock();
    return;
  }
  startKey.clear();
  endKey.clear();
  TESK_TRACE(Client, Debug, "UnlockAndInternalFree: Freeing putBuf %p", static_cast<void *>(this));
  // Unlocked first because ReturnToPool may delete the buffer, and a mutex must not be destroyed
  // while locked.
  mutex.unlock();
  ReturnToPool();
}

void DbClntPutBuffer::ReturnToPool() {
  {
    std::lock_guard<std::mutex> lock(PutPoolMutex());
    Pool &pool = ThePool();
    // The test comes before the push: at count 1024 the buffer still goes in, making 1025, and the
    // next one is deleted.
    if (pool.count <= kPoolLimit) {
      isFree = true;
      pbNext = pool.head;
      pool.head = this;
      ++pool.count;
      return;
    }
  }
  Reset();
  delete this;
}

void DbClntPutBuffer::Reset() {
  valid = false;
  isFlushed = false;
  hasLargeRow = hasAsyncRows = hasBufferedRows = hasOtherRows = hasPreEncodedRows = false;
  for (ApiCommonPut *put : rows) delete put;
  rows.clear();
  pages.Clear();
  puts = nullptr;
  client = nullptr;
  bytesUsed = 0;
  maxRowSize = 0;
  totalRows = 0;
  tablet.Clear();
  pbNext = pbPrev = nullptr;
  ctime = 0;
  flushWaiters.clear();
  enqueueWaiters.clear();
  // Works from controllerFeed and tableFid, not from startKey, which may already be empty by now.
  ReleaseController(this);
  startKey.clear();
  endKey.clear();
  creds.Clear();
  uid = 0;
  flushError = 0;
  needsOrderedFlush = false;
  isStream = false;
  streamIds.clear();
  permissionError = 0;
  lastStatus.store(0);
  lowestKey.clear();
  highestKey.clear();
  heldBehind = false;
}

bool DbClntPutBuffer::HoldsStream(uint64_t streamId) const {
  for (uint64_t id : streamIds) {
    if (id == streamId) return true;
  }
  return false;
}

void DbClntPutBuffer::AddRow(ApiCommonPut *put, uint64_t size) {
  TESK_CHECK(!isFree);
  if (put == nullptr || size == 0) return;
  const KeyBytes *key = put->GetKey();
  const std::string_view text = key != nullptr && key->data != nullptr
                                    ? std::string_view(reinterpret_cast<const char *>(key->data),
                                                       key->length)
                                    : std::string_view();
  // Both bounds rely on rows.empty(), so they are updated before the push; the first row sets
  // both. A put without key data counts as the empty key.
  if (rows.empty() || CompareKeys(text, lowestKey) < 0) lowestKey.assign(text);
  if (rows.empty() || CompareKeys(text, highestKey) > 0) highestKey.assign(text);
  rows.push_back(put);
  ++totalRows;
  if (size > maxRowSize) maxRowSize = size;
  bytesUsed += size;
  if (size > PutBufferSize()) hasLargeRow = true;
  const uint8_t kind = put->GetKind();
  if (IsAsyncPutKind(kind)) {
    hasAsyncRows = true;
  } else if (IsBufferedPutKind(kind)) {
    hasBufferedRows = true;
  } else {
    hasOtherRows = true;
  }
  if (put->HasAsyncRow()) {
    hasPreEncodedRows = true;
    const uint64_t stream = static_cast<AsyncRow *>(put->GetAsyncRow())->streamId;
    if (!HoldsStream(stream)) streamIds.push_back(stream);
  }
  // One such put makes the whole buffer wait its turn in the feed; the flag stays set until Reset.
  if (!put->unorderedFlush()) needsOrderedFlush = true;
}

bool DbClntPutBuffer::ShouldFlush(uint64_t needed) const {
  TESK_CHECK(!isFree);
  const char *table = puts != nullptr ? puts->table()->pathText() : "(nil)";
  TESK_TRACE(Client, Debug, " -- Enter shouldFlush -- table %s, needed = %llu", table,
             (unsigned long long)needed);
  const uint64_t limit = PutBufferSize();
  const uint64_t page = pages.pageSize();
  // With the default limit of 131072, a buffer holding 100000 bytes accepts 31072 more but must be
  // flushed before 40000. A row above the limit skips that test and may join rows already there,
  // unless the buffer has a large row or the page bound, rounded up to whole pages, is exceeded.
  bool result = pages.pageCount() > PutPages::kMaxPages ||
                (bytesUsed + needed + page - 1) / page > PutPages::kMaxPages ||
                (needed <= limit && bytesUsed + needed > limit) ||
                (needed > limit && hasLargeRow);
  TESK_TRACE(Client, Debug, " -- Exit shouldFlush -- table %s, needed = %llu, result = %lld", table,
             (unsigned long long)needed, (long long)result);
  return result;
}

}  // namespace tesk
