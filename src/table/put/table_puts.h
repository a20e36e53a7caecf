// The put buffers of one table: an index of key ranges, each holding one
// buffer per user, size buckets to find the largest buffer, the bytes
// buffered and in flight, and the list of buffers in flight. Rows are
// buffered by PutRow and PutRowMut and reach the table server when a buffer
// is full, when the table holds too many bytes, when the periodic flusher
// finds a buffer old enough, or on an explicit flush. On a stream table a
// buffer's range is narrowed to one topic feed's part of its tablet, and
// the buffers of a feed are flushed in the order they were made.
//
// Locks: the table's stripe lock (StripeOf of the table fid) guards
// everything here; a buffer's own mutex is taken under it; the pool mutex
// or the controller-table mutex last.
#pragma once

#include <sys/uio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "fs/cache/plain_fid.h"
#include "platform/error_numbers.h"
#include "table/put/put_buffer.h"

namespace tesk {

class ApiCommonPut;
class FennClient;
class TableHandle;

// One key range of the index: one buffer per user id.
struct PutKeyRange {
  std::string start, end;  // empty end: unbounded
  std::map<uint32_t, DbClntPutBuffer *> byUser;
  int waiterCount = 0;
  bool inIndex = false;
};

// Results of handing a buffer to the flush path.
enum HandOver : int {
  kHandedOver = 0,
  kWithheld = 1,        // its feed's controller holds it back; not waited for
  kBeingHandedOver = 16,  // another thread is handing it over
  kHandedOverAfterWait = 122,  // handed over after the locks were released
};

class TablePuts {
 public:
  static constexpr int kBuckets = 17;
  static constexpr uint64_t kMaxRowSize = 2147483647;  // refused from here on
  static constexpr int kTooLarge = kTooBig;
  static constexpr int kEarlierFlushFailed = kEio;
  static constexpr int kNoBuffer = kNoMemory;
  // How long a buffer waits for its feed's older buffers (library clock).
  static constexpr int64_t kPermissionDeadlineNanos = 120'000'000'000;

  explicit TablePuts(TableHandle *table);
  // Flushes whatever is left and waits for every buffer in flight.
  ~TablePuts();
  TablePuts(const TablePuts &) = delete;
  TablePuts &operator=(const TablePuts &) = delete;

  // Buffers `put` (`rowSize` bytes, the caller's estimate of its encoded
  // size) in the buffer of its key's range and the calling user; on success
  // the buffer owns the put. `lockHeld`: the caller holds stripeMutex().
  // With a flush set, every buffer taking a row joins it once (one more
  // reference) and, with a waiter, counts on it. `mayWait`: the call may
  // wait while the flush queue is backlogged. 0, 7 for a row too large, 5
  // when an earlier background flush of the table failed, or the error of
  // finding the row's tablet.
  int PutRow(FennClient *client, ApiCommonPut *put, uint64_t rowSize, bool lockHeld,
             FlushWaiter *waiter, FlushSet *set, bool mayWait);
  // Buffers the puts of one key in one buffer, consuming both queues; 0, 5,
  // or 12 when no buffer could be had.
  int PutRowMut(FennClient *client, std::string_view key, std::deque<ApiCommonPut *> *puts,
                std::deque<uint64_t> *sizes, FlushWaiter *waiter, FlushSet *set,
                uint64_t totalSize);

  // Sends every buffer, waits until none is in flight and reports (once)
  // the error of an earlier failed background flush.
  int FlushPutBuffers(FennClient *client);
  // Hands every buffer to the flush path without waiting for any.
  void HandOverPutBuffers(FennClient *client);
  // Sends the buffers of the range holding `key` and waits for every buffer
  // in flight whose range holds it. Always 0.
  int FlushRange(FennClient *client, std::string_view key);
  // Whether a put of `key` may be buffered or in flight (what FlushRange
  // would send or wait for).
  bool MayHoldKey(std::string_view key);
  // Sends the buffers of `set`; with `block` waits for them and gives the
  // first flush error. The set is emptied and its references given back.
  int FlushSpecificPutBuffers(FennClient *client, FlushSet *set, FlushWaiter *waiter,
                              bool block);
  // Sends every buffer holding a prepared row of stream `streamId` and
  // waits for them (those already in flight too): 0 or the first error of
  // their flushes.
  int FlushStreamPutBuffers(FennClient *client, uint64_t streamId);

  TableHandle *table() const { return table_; }
  std::mutex &stripeMutex() { return stripe_.mutex; }

  // Under the stripe lock, for the periodic flusher: hands `buffer` over
  // when it is still in the index.
  void FlushAged(DbClntPutBuffer *buffer);
  // End of a buffer's flush (writer/flusher thread).
  void MarkPutBufferClean(DbClntPutBuffer *buffer);

  // Observers (take the stripe lock).
  uint64_t bufferedBytes();
  uint64_t flushedBytes();
  int buffersInFlight();
  size_t rangeCount();

  static int BucketOf(uint64_t bytes);

 private:
  using Index = std::map<std::string, PutKeyRange *, bool (*)(const std::string &,
                                                               const std::string &)>;

  // All of these run with the stripe lock held.
  PutKeyRange *FindRange(std::string_view start, std::string_view end);
  int InsertKeyRange(DbClntPutBuffer *buffer);
  void DeleteKeyRange(PutKeyRange *range);
  DbClntPutBuffer *Lookup(std::string_view key, uint32_t uid);
  DbClntPutBuffer *SearchPutBuffer(FennClient *client, std::string_view key, uint64_t rowSize,
                                   uint32_t uid, bool *mustWait);
  DbClntPutBuffer *GetPutBuffer(FennClient *client, std::string_view key, uint64_t rowSize,
                                bool lockHeld, bool mayWait, FlushWaiter *waiter, FlushSet *set,
                                int *error);
  DbClntPutBuffer *CreatePutBuffer(FennClient *client, std::string_view key, int *error);
  void CheckMemoryLimit(FennClient *client, bool *mustWait);
  // Above the table's memory threshold: the largest buffer the flush path
  // takes is flushed.
  void FlushLargestBuffer(FennClient *client, bool *mustWait);
  void InsertSizeBucket(DbClntPutBuffer *buffer, uint64_t added);
  void RemoveFromSizeBucket(DbClntPutBuffer *buffer);
  // With the buffer's mutex held too (both held again on return): a
  // HandOver result. With `wait` a buffer its feed holds back is marked
  // flushed and waits, without the two locks, for its turn.
  int FlushPutBuffer(FennClient *client, DbClntPutBuffer *buffer, bool *mustWait,
                     bool periodic, bool wait);
  // Hands over the buffers of `range`; with `wait` clear those their feed
  // holds back stay. kBeingHandedOver or kHandedOverAfterWait when the
  // locks were let go meanwhile (a walk then starts again), else 0.
  int FlushKeyRange(PutKeyRange *range, FennClient *client, bool wait);
  // Without the ordering wait first (so that the oldest buffer of every
  // feed goes out), then with it.
  void FlushAllKeyRanges(FennClient *client);
  void FlushRangeBuffers(FennClient *client, std::string_view start, std::string_view end);
  // Waits, without the stripe lock, until `buffer`'s hand-over by another
  // thread ended; called with both locks, returns with the stripe lock.
  void WaitForHandOver(DbClntPutBuffer *buffer);
  // Whether a buffer in flight ahead of `buffer` spans keys of its span.
  bool OlderSpanInFlight(const DbClntPutBuffer *buffer) const;
  // Sends the held buffers nothing older holds back any more, in order.
  void ReleaseHeldBuffers();

  TableHandle *table_;
  PlainFid fid_;
  WriteStripe &stripe_;
  Index index_;
  DbClntPutBuffer *buckets_[kBuckets] = {};
  DbClntPutBuffer *inFlightHead_ = nullptr;
  DbClntPutBuffer *inFlightTail_ = nullptr;
  // Lowest and highest key of the buffers handed over since the list of
  // buffers in flight was last empty (at least their keys' extent).
  std::string inFlightLow_, inFlightHigh_;
  uint64_t bufferedPutBytes_ = 0;
  uint64_t flushedPutBytes_ = 0;
  int putBuffersInFlight_ = 0;
  int putBufferWaiters_ = 0;
  int flushAllWaiters_ = 0;
  std::condition_variable putCond_;
};

// The client's buffers not yet handed over, oldest first (pool mutex).
void LinkToClient(DbClntPutBuffer *buffer);
void UnlinkFromClient(DbClntPutBuffer *buffer);
// One pass of the periodic flusher: hands over every buffer of `client`
// created at least `intervalSec` seconds ago.
void FlushAgedPutBuffers(FennClient *client, int intervalSec);
// Installs FlushAgedPutBuffers as the client's periodic put-flusher pass.
void InstallPeriodicPutFlusher();

// Seconds of the library clock's wall time.
int64_t PutClockSeconds();

}  // namespace tesk
