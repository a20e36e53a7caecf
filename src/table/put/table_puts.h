// The put buffers of one table: an index of key ranges, each holding one
// buffer per user, size buckets to find the largest buffer, the bytes
// buffered and in flight, and the list of buffers in flight. Rows are
// buffered by PutRow and PutRowMut and reach the table server when a buffer
// is full, when the table holds too many bytes, when the periodic flusher
// finds a buffer old enough, or on an explicit flush.
//
// Locks: the table's stripe lock (StripeOf of the table fid) guards
// everything here; a buffer's own mutex is taken under it; the pool mutex
// last.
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

class TablePuts {
 public:
  static constexpr int kBuckets = 17;
  static constexpr uint64_t kMaxRowSize = 2147483647;  // refused from here on
  static constexpr int kTooLarge = 7;
  static constexpr int kEarlierFlushFailed = 5;
  static constexpr int kNoBuffer = 12;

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
  // Sends the buffers of the range holding `key` and waits for every buffer
  // in flight whose range holds it. Always 0.
  int FlushRange(FennClient *client, std::string_view key);
  // Sends the buffers of `set`; with `block` waits for them and gives the
  // first flush error. The set is emptied and its references given back.
  int FlushSpecificPutBuffers(FennClient *client, FlushSet *set, FlushWaiter *waiter,
                              bool block);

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
  void InsertSizeBucket(DbClntPutBuffer *buffer, uint64_t added);
  void RemoveFromSizeBucket(DbClntPutBuffer *buffer);
  // With the buffer's mutex held too: 0 handed over, 16 already handed.
  int FlushPutBuffer(FennClient *client, DbClntPutBuffer *buffer, bool *mustWait,
                     bool periodic);
  int FlushKeyRange(PutKeyRange *range, FennClient *client);
  int FlushAllKeyRanges(FennClient *client);
  void FlushRangeBuffers(FennClient *client, std::string_view start, std::string_view end);

  TableHandle *table_;
  PlainFid fid_;
  WriteStripe &stripe_;
  Index index_;
  DbClntPutBuffer *buckets_[kBuckets] = {};
  DbClntPutBuffer *inFlightHead_ = nullptr;
  DbClntPutBuffer *inFlightTail_ = nullptr;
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
