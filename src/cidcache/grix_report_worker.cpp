/*
 * Runs posted reports one at a time, in order, on a thread that the first Post starts. The state
 * is shared under mutex_, which Run releases while a report executes, so a report may call Post.
 * Destruction still runs what is queued, since Run returns only on an empty queue.
 */
#include "cidcache/grix_report_worker.h"

#include "rpc/runtime/dispatch.h"

namespace tesk {

bool OnDispatcherSlot() { return DispatchGetCpu() != 0; }

GrixReportWorker::~GrixReportWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GrixReportWorker::Post(std::function<void()> report) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(report));
  if (!running_) {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void GrixReportWorker::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ covers a report already taken off the queue but still running.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void GrixReportWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    std::function<void()> report = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    report();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace tesk
