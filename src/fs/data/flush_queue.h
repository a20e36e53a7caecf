// The process-wide queue of buffered work that must reach a server in the
// background, served by a fixed pool of writer/flusher threads; producers
// are throttled while more than 1000 entries wait. Also the table of 97
// per-file stripe locks that the write buffers use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "fs/cache/plain_fid.h"

namespace tesk {

// One queued piece of work; the queue owns it from Enqueue to Release.
// An entry with a completion is flushed asynchronously: its FlushAsync
// calls back when done (possibly later, on another thread), and then, with
// `notify` set, the entry's completion hears the status.
//
// `env` is the worker thread's slot for its Java environment (null until
// an entry that calls into Java attaches the thread and stores it there);
// Release gets the environment itself, or null.
class WriteBuffer {
 public:
  using Completion = void (*)(void *data, int32_t status);

  virtual ~WriteBuffer() = default;
  virtual int32_t Flush(void **env) = 0;
  // Here: Flush, then `done(data, status)` on this thread.
  virtual void FlushAsync(void **env, Completion done, void *data) { done(data, Flush(env)); }
  virtual void Release(void *env) = 0;

  WriteBuffer *next = nullptr;
  int32_t kind = 0;
  bool notify = false;
  Completion completion = nullptr;
  void *completionData = nullptr;
};

// A function run once on a writer/flusher thread, with the thread's Java
// environment (null without a Java machine), its data and 0. Both the
// submitter and the worker release it, in either order; the last release
// deletes it.
class AsyncReqBuffer : public WriteBuffer {
 public:
  using Function = void (*)(void *env, void *data, int32_t unused);
  static constexpr int32_t kKind = 3;

  AsyncReqBuffer(Function function, void *data);
  // Attaches the thread when its slot is empty, runs the function and
  // marks it done.
  int32_t Flush(void **env) override;
  void WaitDone();
  void Release(void *env = nullptr) override;

 private:
  Function function_;
  void *data_;
  std::mutex doneLock_;
  std::condition_variable doneCond_;
  bool done_ = false;
  std::mutex refLock_;
  int32_t refs_ = 2;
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
  // Queues `function(data)` for a worker; the caller waits with WaitDone
  // if it likes, and releases the buffer.
  AsyncReqBuffer *SubmitAsyncRequest(AsyncReqBuffer::Function function, void *data);
  int threads() const { return threads_; }
  // The queued-entries statistic: raised by every enqueue, lowered by
  // every dequeue.
  int64_t queuedEntries() const { return queuedEntries_.load(); }

 private:
  static void *Worker(void *self);
  // Ends an asynchronous flush of `entry` (a WriteBuffer).
  static void FinishAsync(void *entry, int32_t status);

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable belowBacklog_;
  WriteBuffer *head_ = nullptr;
  WriteBuffer *tail_ = nullptr;
  int32_t queued_ = 0;
  int32_t idle_ = 0;
  int32_t throttled_ = 0;
  std::atomic<int64_t> queuedEntries_{0};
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
