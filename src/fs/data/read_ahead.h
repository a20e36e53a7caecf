// Read-ahead on worker threads of its own: a reader that moves forward
// through a file queues the pages after the ones it reads, and a worker
// fills them so that the reader finds them ready. The process has one
// queue; a queue of its own can be made (tests) and is stopped with it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tesk {

struct CachePage;

// What a read-ahead request fills: the page cache of an open file.
class ReadAheadTarget {
 public:
  virtual ~ReadAheadTarget() = default;
  virtual void FillPages(const std::vector<CachePage *> &pages) = 0;
  // The request is finished (the last call on the target for it).
  virtual void ReadAheadDone() = 0;
};

struct ReadAheadRequest {
  uint64_t start = 0;
  uint64_t length = 0;
  ReadAheadTarget *file = nullptr;
  std::vector<CachePage *> pages;
};

class ReadAheadQueue {
 public:
  static constexpr int kDefaultThreads = 16;
  static constexpr int kMaxThreads = 64;

  // Workers for the option value: 0 gives 16, 1 to 64 that many, more 64;
  // a negative value gives one, so that queued requests always run and a
  // file waiting for them at close is never left waiting.
  static int WorkersFor(int raThreads);
  // The process's queue, started on first use with `raThreads`.
  static ReadAheadQueue &Instance(int raThreads = 0);

  explicit ReadAheadQueue(int raThreads);
  ~ReadAheadQueue();
  ReadAheadQueue(const ReadAheadQueue &) = delete;
  ReadAheadQueue &operator=(const ReadAheadQueue &) = delete;

  void Enqueue(ReadAheadRequest *request);
  int workers() const { return static_cast<int>(threads_.size()); }

 private:
  static void *Worker(void *self);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<ReadAheadRequest *> requests_;
  std::vector<pthread_t> threads_;
  bool stop_ = false;
};

}  // namespace tesk
