// The process-wide queue of buffered work that must reach a server in the
// background, served by a fixed pool of writer/flusher threads; producers
// are throttled while more than 1000 entries wait. Also the table of 97
// per-file stripe locks that the write buffers use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "fs/cache/plain_fid.h"

namespace tesk {

// One queued piece of work; the queue owns it from Enqueue to Release.
class WriteBuffer {
 public:
  virtual ~WriteBuffer() = default;
  virtual int32_t Flush() = 0;
  virtual void Release() = 0;

  WriteBuffer *next = nullptr;
  int32_t kind = 0;
};

class FlushQueue {
 public:
  static constexpr int32_t kBacklog = 1000;
  static constexpr int kMaxThreads = 128;

  static FlushQueue &Instance();
  // Starts min(threads, 128) workers (at least one) the first time only.
  void StartFlusherThreadsOnce(int threads);
  // Appends; true when more than kBacklog entries now wait.
  bool Enqueue(WriteBuffer *entry);
  bool IsBacklogged();
  void WaitWhileBacklogged();
  int threads() const { return threads_; }

 private:
  static void *Worker(void *self);

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable belowBacklog_;
  WriteBuffer *head_ = nullptr;
  WriteBuffer *tail_ = nullptr;
  int32_t queued_ = 0;
  int32_t idle_ = 0;
  int32_t throttled_ = 0;
  std::once_flag started_;
  int threads_ = 0;
};

// The stripe of a file: its mutex guards the file's write buffers, its
// condition variable wakes writers and waiters of the file.
struct WriteStripe {
  std::mutex mutex;
  std::condition_variable cond;
};
WriteStripe &StripeOf(const PlainFid &fid);

// Buffers one file may have before its writers wait (500 without a
// shared-memory pool). Tests may lower it.
int32_t PerFileBufferLimit();
void SetPerFileBufferLimit(int32_t limit);

}  // namespace tesk
