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

#include "fileserver.pb.h"

namespace tesk {

struct CachePage;
class DataPath;
class Inode;
class ReadAheadQueue;
struct ReadAheadRequest;

// What a read-ahead request fills: the page cache of an open file.
class ReadAheadTarget {
 public:
  virtual ~ReadAheadTarget() = default;
  virtual void FillPages(const std::vector<CachePage *> &pages) = 0;
  // The request is finished (the last call on the target for it).
  virtual void ReadAheadDone() = 0;

  // The asynchronous fill of a request that carries `asyncReadWork`, in
  // stages, the request going back on the queue after each:
  // stage 1: the target's own work before the fill; true when it took the
  // request (it hands it to ReadAheadRequeue when done), false to go on.
  virtual bool StartFillHook(ReadAheadRequest *) { return false; }
  // stage 2: starts the fill, which ends with ReadAheadRequeue(request);
  // a target without an asynchronous fill fills on the worker.
  virtual void FillPagesAsync(ReadAheadRequest *request);
  // stage 3: the fill ended.
  virtual void AsyncFillDone(ReadAheadRequest *) {}
  // Gives the request's asynchronous read work area back.
  virtual void FreeAsyncReadWork(void *) {}
};

// How the tiered read-ahead (or stripelet advice) of an inode's range
// runs: on the worker (`run`), or, while the data path is switched to the
// asynchronous layer, started there (`start`), which calls
// FreeReadAheadRequest with the request when it is done. `release` frees
// what the road hung on the request (its `tieredWork`).
struct InodeReadAheadRoad {
  void (*run)(ReadAheadRequest *request) = nullptr;
  void (*start)(ReadAheadRequest *request) = nullptr;
  void (*release)(ReadAheadRequest *request) = nullptr;
};

struct ReadAheadRequest {
  static constexpr size_t kHookContextBytes = 80;

  uint64_t start = 0;
  uint64_t length = 0;
  ReadAheadTarget *file = nullptr;  // a page request
  Inode *inode = nullptr;           // an inode request (tiered read-ahead)
  DataPath *path = nullptr;         // the inode's
  std::vector<CachePage *> pages;
  // Inode requests: the chunk, who asked, what to do.
  uint32_t chunkIndex = 0;
  uint32_t adviseOption = 0;
  bool stripelet = false;
  bool tokensOnly = false;
  fs::FidMsg fid;
  uint32_t uid = 0;
  const InodeReadAheadRoad *road = nullptr;
  void *tieredWork = nullptr;     // owned, freed by the road
  void *asyncReadWork = nullptr;  // page requests filled asynchronously
  char hookContext[kHookContextBytes] = {};
  int32_t stage = 1;
  fs::CredentialsMsg creds;  // the asker's, or empty
  ReadAheadQueue *queue = nullptr;  // set when queued
};

// The completion of each asynchronous stage of a page request: the next
// stage, back at the end of its queue.
void ReadAheadRequeue(void *request, int32_t result = 0);
// The completion of an inode request's asynchronous read-ahead: frees it.
void FreeReadAheadRequest(void *request, int32_t result = 0);

class ReadAheadQueue {
 public:
  static constexpr int kDefaultThreads = 16;
  static constexpr int kMaxThreads = 64;

  // Workers for the option value: 0 gives 16, 1 to 64 that many, more 64,
  // a negative value none.
  static int WorkersFor(int raThreads);
  // The process's queue, started with `raThreads` by the library start-up
  // (or on first use, before any start-up). A queue without workers runs
  // each request on the thread that queues it, so that nothing waits for
  // a request that never runs.
  static ReadAheadQueue &Instance(int raThreads = 0);

  explicit ReadAheadQueue(int raThreads);
  ~ReadAheadQueue();
  ReadAheadQueue(const ReadAheadQueue &) = delete;
  ReadAheadQueue &operator=(const ReadAheadQueue &) = delete;

  void Enqueue(ReadAheadRequest *request);
  int workers() const { return static_cast<int>(threads_.size()); }

 private:
  static void *Worker(void *self);
  static void Run(ReadAheadRequest *request);
  static void RunPageRequest(ReadAheadRequest *request);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<ReadAheadRequest *> requests_;
  std::vector<pthread_t> threads_;
  bool stop_ = false;
};

}  // namespace tesk
