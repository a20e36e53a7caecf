// The client's two table-side threads, each started once on demand and
// joined by the destructor: the periodic put-buffer flusher and the index
// sync-state tracker.
#include <pthread.h>

#include <algorithm>

#include "fs/client/client_settings.h"
#include "fs/client/client_threads.h"
#include "fs/client/fenn_client.h"
#include "platform/clock_lease.h"
#include "platform/errno_text.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// How often the tracker looks for index sync-state entries that are due.
constexpr int64_t kTrackerPeriodNs = 100'000'000;

std::atomic<void (*)(FennClient *, int)> flushPass{nullptr};
std::atomic<void (*)(FennClient *)> trackPass{nullptr};

}  // namespace

void SetTableThreadPasses(const TableThreadPasses &passes) {
  flushPass = passes.flushPutBuffers;
  trackPass = passes.trackIndexSyncState;
}

void SetPutFlushPass(void (*pass)(FennClient *client, int intervalSec)) { flushPass = pass; }

void SetIndexSyncTrackPass(void (*pass)(FennClient *client)) { trackPass = pass; }

void *FennClient::PeriodicPutFlusherThread(void *self) {
  auto *client = static_cast<FennClient *>(self);
  while (!client->stopThreads_.Raised()) {
    const int interval = Settings().putBufferFlushSec;
    if (auto pass = flushPass.load()) pass(client, interval);
    WaitInterval(client->stopThreads_, interval > 0 ? interval : 1);
  }
  TESK_TRACE(Client, Debug, "PeriodicFlusher terminating");
  return nullptr;
}

void *FennClient::IndexSyncStateTrackerThread(void *self) {
  auto *client = static_cast<FennClient *>(self);
  while (!client->stopThreads_.Raised()) {
    // Each scan starts one period after the last one started.
    const int64_t started = LeasedMonotonicNanos();
    if (auto pass = trackPass.load()) pass(client);
    const int64_t spent = LeasedMonotonicNanos() - started;
    WaitUnlessStopped(client->stopThreads_,
                      spent <= 0 ? kTrackerPeriodNs
                                 : kTrackerPeriodNs - std::min(spent, kTrackerPeriodNs));
  }
  TESK_TRACE(Client, Debug, "PeriodicTracker terminating");
  return nullptr;
}

void FennClient::StartPeriodicFlusher() {
  if (putFlusherStarted_ || rootVolumeName_.empty()) return;
  std::lock_guard<std::mutex> lock(ClientThreadStartLock());
  if (putFlusherStarted_ || stopThreads_.Raised()) return;
  const int error = pthread_create(&putFlusherThread_, nullptr, PeriodicPutFlusherThread, this);
  if (error != 0) {
    TESK_TRACE(Client, Error, "StartPeriodicFlusher: Flusher start failed %s (%d)",
               ErrnoToString(error), error);
    return;
  }
  putFlusherStarted_ = true;
  TESK_TRACE(Client, Debug, "StartPeriodicFlusher: Flusher started");
}

void FennClient::StartPeriodicIndexSyncStateTracker() {
  if (indexTrackerStarted_) return;
  std::lock_guard<std::mutex> lock(ClientThreadStartLock());
  if (indexTrackerStarted_ || stopThreads_.Raised()) return;
  const int error =
      pthread_create(&indexSyncTrackerThread_, nullptr, IndexSyncStateTrackerThread, this);
  if (error != 0) {
    TESK_TRACE(Client, Error, "StartPeriodicIndexSyncStateTracker: Tracker start failed %s (%d)",
               ErrnoToString(error), error);
    return;
  }
  indexTrackerStarted_ = true;
  TESK_TRACE(Client, Debug, "StartPeriodicIndexSyncStateTracker: Tracker started");
}

void FennClient::JoinThreads() {
  // stopThreads_ is set: no thread starts any more. The start lock orders
  // the flags' last writes before these reads; the joins run outside it.
  bool flusher, tracker, monitor;
  {
    std::lock_guard<std::mutex> lock(ClientThreadStartLock());
    flusher = putFlusherStarted_;
    tracker = indexTrackerStarted_;
    monitor = monitorStarted_;
  }
  if (flusher) pthread_join(putFlusherThread_, nullptr);
  if (tracker) pthread_join(indexSyncTrackerThread_, nullptr);
  if (monitor) pthread_join(monitorThread_, nullptr);
}

}  // namespace tesk
