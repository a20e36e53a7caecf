/*
 * Runs read-ahead requests on a pool of threads fed by one FIFO queue. A request for an open
 * file's pages is either filled on the worker or passed through numbered stages, coming back
 * through the queue between them. A request for an inode is handed to the functions of its road.
 * Ownership travels with the request: whoever finishes it deletes it, so code that has passed one
 * on must not touch it again.
 */
#include "fs/data/read_ahead.h"

#include <algorithm>

#include <cstdlib>

#include "fs/client/client_settings.h"
#include "fs/data/cached_reader.h"
#include "platform/trace.h"

namespace tesk {

int ReadAheadQueue::WorkersFor(int raThreads) {
  if (raThreads == 0) return kDefaultThreads;
  return std::clamp(raThreads, 0, kMaxThreads);
}

ReadAheadQueue &ReadAheadQueue::Instance(int raThreads) {
  // The first call fixes the number of threads and later values are ignored. The queue is never
  // deleted, so its destructor does not run at process exit.
  static ReadAheadQueue *queue = new ReadAheadQueue(raThreads);
  return *queue;
}

ReadAheadQueue::ReadAheadQueue(int raThreads) {
  const int n = WorkersFor(raThreads);
  for (int i = 0; i < n; ++i) {
    pthread_t thread;
    // A thread that fails to start is left out; if none starts, Enqueue runs the requests itself.
    if (pthread_create(&thread, nullptr, Worker, this) == 0) threads_.push_back(thread);
  }
}

ReadAheadQueue::~ReadAheadQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a worker between testing the condition and going to sleep
    // cannot miss the wakeup.
    stop_ = true;
  }
  queued_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void ReadAheadTarget::FillPagesAsync(ReadAheadRequest *request) {
  FillPages(request->pages);
  // Without workers this call runs the next stage before it returns, and the request may be gone
  // by then.
  ReadAheadRequeue(request);
}

void ReadAheadRequeue(void *data, int32_t) {
  auto *request = static_cast<ReadAheadRequest *>(data);
  // The stage must advance before the request is queued, as a worker may pick it up at once.
  ++request->stage;
  request->queue->Enqueue(request);
}

void FreeReadAheadRequest(void *data, int32_t) {
  auto *request = static_cast<ReadAheadRequest *>(data);
  if (request->inode != nullptr && request->road != nullptr && request->road->release) {
    request->road->release(request);
  }
  delete request;
}

void ReadAheadQueue::Enqueue(ReadAheadRequest *request) {
  if (request == nullptr) return;
  request->queue = this;
  if (threads_.empty()) {
    Run(request);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  // Outside the lock: the worker woken does not wait for it at once.
  queued_.notify_one();
}

void *ReadAheadQueue::Worker(void *self) {
  ReadAheadQueue *queue = static_cast<ReadAheadQueue *>(self);
  for (;;) {
    ReadAheadRequest *request = nullptr;
    {
      std::unique_lock<std::mutex> lock(queue->mutex_);
      queue->queued_.wait(lock, [&] { return queue->stop_ || !queue->requests_.empty(); });
      // Queued requests still run when the queue stops: their files wait.
      if (queue->requests_.empty()) return nullptr;
      request = queue->requests_.front();
      queue->requests_.pop_front();
    }
    Run(request);
  }
}

void ReadAheadQueue::Run(ReadAheadRequest *request) {
  if (request->file != nullptr) {
    RunPageRequest(request);
  } else if (!Settings().asyncDataPath || request->road->start == nullptr) {
    // After `run` the request is freed here, whereas `start` takes it over and frees it on
    // completion.
    request->road->run(request);
    FreeReadAheadRequest(request);
  } else {
    request->road->start(request);
  }
}

void ReadAheadQueue::RunPageRequest(ReadAheadRequest *request) {
  ReadAheadTarget *file = request->file;
  if (request->asyncReadWork == nullptr) {
    file->FillPages(request->pages);
    file->ReadAheadDone();
    delete request;
    return;
  }
  // Filled on the asynchronous layer, the request coming back after each
  // stage, so that no worker waits for it.
  if (request->pages.empty()) request->stage = 3;
  switch (request->stage) {
    case 1:
      // True means the hook now holds the request, which returns with stage 2; false goes on to
      // the fill on this same thread.
      if (file->StartFillHook(request)) return;
      request->stage = 2;
      [[fallthrough]];
    case 2:
      file->FillPagesAsync(request);
      return;
    case 3:
      if (!request->pages.empty()) file->AsyncFillDone(request);
      // The file may go once its last request is done.
      file->FreeAsyncReadWork(request->asyncReadWork);
      delete request;
      file->ReadAheadDone();
      return;
    default:
      TESK_TRACE(ReadAhead, Fatal, "ReadAheadWorker: request %p in stage %d",
                 static_cast<void *>(request), request->stage);
      abort();
  }
}

}  // namespace tesk
