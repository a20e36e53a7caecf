// A worker thread for location-server failure reports that may pause
// (moving past a failed location server sleeps when none is left): a
// caller on a dispatcher slot must never sleep, so it queues the report
// here and goes on. Stopped and joined by its owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tesk {

// Whether the calling thread is a registered dispatcher (an RPC or worker
// slot of the asynchronous layer), where nothing may block.
bool OnDispatcherSlot();

class GrixReportWorker {
 public:
  GrixReportWorker() = default;
  ~GrixReportWorker();
  GrixReportWorker(const GrixReportWorker &) = delete;
  GrixReportWorker &operator=(const GrixReportWorker &) = delete;

  // Runs `report` on the worker thread (started on first use).
  void Post(std::function<void()> report);
  // Waits until every report posted so far has run.
  void Drain();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tesk
