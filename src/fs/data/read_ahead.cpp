#include "fs/data/read_ahead.h"

#include <algorithm>

#include "fs/data/cached_reader.h"

namespace tesk {

int ReadAheadQueue::WorkersFor(int raThreads) {
  if (raThreads == 0) return kDefaultThreads;
  return std::clamp(raThreads, 1, kMaxThreads);
}

ReadAheadQueue &ReadAheadQueue::Instance(int raThreads) {
  static ReadAheadQueue *queue = new ReadAheadQueue(raThreads);
  return *queue;
}

ReadAheadQueue::ReadAheadQueue(int raThreads) {
  const int n = WorkersFor(raThreads);
  for (int i = 0; i < n; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Worker, this) == 0) threads_.push_back(thread);
  }
}

ReadAheadQueue::~ReadAheadQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  queued_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void ReadAheadQueue::Enqueue(ReadAheadRequest *request) {
  if (request == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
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
    request->file->FillPages(request->pages);
    request->file->ReadAheadDone();
    delete request;
  }
}

}  // namespace tesk
