// One put buffer: the rows of one table key range and one user waiting to
// be sent as one put request. The buffer owns its rows from the moment they
// are added; they are encoded only when the buffer is flushed. Buffers are
// handed to the process-wide flush queue and come back to a pool of at most
// 1025 once every holder has given them back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common.pb.h"
#include "fs/cache/plain_fid.h"
#include "fs/data/flush_queue.h"
#include "table/put/put_pages.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class ApiCommonPut;
class FennClient;
class TablePuts;

// A caller waiting until every buffer that took one of its rows has been
// flushed: each such buffer counts one; the flush path counts down and
// signals at 0 (with the table's put lock).
struct FlushWaiter {
  std::condition_variable cond;
  int count = 0;
};

class DbClntPutBuffer;

// The buffers that took the rows of one call, each once and each holding one
// reference that the caller gives back (FlushSpecificPutBuffers does).
struct FlushSet {
  std::vector<DbClntPutBuffer *> buffers;
};

// A thread waiting until another thread's hand-over of a buffer to the
// flush path has ended (signalled under the buffer's mutex).
struct EnqueueWaiter {
  std::condition_variable cond;
  bool done = false;
};

class PutBufferController;

class DbClntPutBuffer : public WriteBuffer {
 public:
  static constexpr int32_t kKind = 2;
  static constexpr int kNoBucket = -1;
  static constexpr size_t kPoolLimit = 1024;  // pushed while at most this many

  // A reset buffer from the pool, or a new one; one reference.
  static DbClntPutBuffer *Alloc();
  // Buffers in the pool now.
  static size_t PoolSize();

  // Writer/flusher thread: sends the buffer (FlushPut).
  int32_t Flush(void **env) override;
  // Gives back one reference (Free).
  void Release(void *) override { Free(); }
  void Free();
  // A buffer no other thread has seen (its one reference the caller's):
  // reset and back to the pool without taking its mutex, so that it may go
  // while another buffer's mutex is held.
  void Discard();
  // With `mutex` held: returns the buffer to the pool when no reference is
  // left, and releases the mutex.
  void UnlockAndInternalFree();
  // Drops the rows (destroying those still held), the pages, the range,
  // the feed's controller and every flag: the state of a buffer fresh from
  // the pool.
  void Reset();
  // Whether a prepared row of stream `streamId` is among the rows.
  bool HoldsStream(uint64_t streamId) const;

  // Appends `put` of `size` bytes (under `mutex`). Null puts and empty sizes
  // are ignored.
  void AddRow(ApiCommonPut *put, uint64_t size);
  // Whether the buffer must be sent before a row of `needed` bytes joins it.
  bool ShouldFlush(uint64_t needed) const;

  std::mutex mutex;
  std::atomic<int32_t> ref{1};
  bool isFree = false;

  fs::CredentialsMsg creds;  // sent with the buffer's request
  uint32_t uid = 0;          // the user the table's index knows it by
  TablePuts *puts = nullptr;
  PlainFid tableFid;
  FennClient *client = nullptr;
  TabletEntry tablet;
  std::string startKey, endKey;  // [start, end); empty end: unbounded
  std::vector<ApiCommonPut *> rows;
  PutPages pages;

  bool valid = false;
  bool isFlushed = false;
  bool hasLargeRow = false;
  bool hasAsyncRows = false;
  bool hasBufferedRows = false;
  bool hasOtherRows = false;
  bool hasPreEncodedRows = false;
  // A row's put keeps the flush order of its stream feed.
  bool needsOrderedFlush = false;
  bool isStream = false;  // the table is a stream table
  uint64_t bytesUsed = 0;
  uint64_t maxRowSize = 0;
  int32_t totalRows = 0;
  int64_t ctime = 0;  // seconds
  int32_t flushError = 0;

  // The client's list of buffers not yet handed over (pool mutex), later
  // the table's list of buffers in flight (table put lock).
  DbClntPutBuffer *pbNext = nullptr;
  DbClntPutBuffer *pbPrev = nullptr;
  // The table's size bucket (table put lock).
  DbClntPutBuffer *bucketNext = nullptr;
  DbClntPutBuffer *bucketPrev = nullptr;
  int bucketId = kNoBucket;
  // Callers to signal once this buffer is flushed.
  std::vector<FlushWaiter *> flushWaiters;
  // Threads waiting for the hand-over in progress to end.
  std::vector<EnqueueWaiter *> enqueueWaiters;
  // The stream ids of the prepared rows.
  std::vector<uint64_t> streamIds;
  // The flush-order controller of the buffer's feed, and the feed.
  PutBufferController *controller = nullptr;
  std::string controllerFeed;
  // Set when the buffer's feed held it back past the deadline: its flush
  // ends with this error and sends nothing.
  int32_t permissionError = 0;
  // The latest status a send of this buffer met (what holds its feed back).
  std::atomic<int32_t> lastStatus{0};
  // The lowest and highest key of the rows (valid once a row is in).
  std::string lowestKey, highestKey;
  // Handed over but kept from the flush queue while an older buffer in
  // flight holds a key of its span (table put lock): a row's writes reach
  // the server in the order they were buffered.
  bool heldBehind = false;

 private:
  void ReturnToPool();
};

// The put-buffer size from the client settings (131072 by default).
uint64_t PutBufferSize();

// The pool mutex: guards the pool and every client's list of buffers.
std::mutex &PutPoolMutex();

}  // namespace tesk
