// The client's monitor thread: keeps the user ticket fresh, makes the
// client and the RPC threads adopt a refreshed ticket file, and counts down
// the delay before the write path may use RDMA again.
#include <cstring>

#include "admin/slow_ops_threshold.h"
#include "async/steps/krell_comm.h"
#include "fs/cache/dirent_cache.h"
#include "fs/client/client_settings.h"
#include "fs/client/client_threads.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "platform/errno_text.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

namespace {

// Buckets of a directory-entry cache that one monitor pass looks at.
constexpr int32_t kScanBuckets = 256;

}  // namespace

// The function-local static is built on first use, so any thread may be the first caller. One
// mutex serves the whole process: thread starts of different clients also take turns, and
// JoinThreads reads the started flags under it.
std::mutex &ClientThreadStartLock() {
  static std::mutex lock;
  return lock;
}

void WaitInterval(StopSignal &stop, int seconds) {
  // Widening before the multiplication matters: 30 seconds are 30,000,000,000 ns, more than a
  // 32-bit int holds.
  WaitUnlessStopped(stop, int64_t(seconds) * 1'000'000'000);
}

void FennClient::StartMonitorThread() {
  if (monitorStarted_) {
    TESK_TRACE(Client, Debug, "StartMonitorThread : Monitor thread already started");
    return;
  }
  std::lock_guard<std::mutex> lock(ClientThreadStartLock());
  // Tested again because two callers can both pass the first test; the second one to get the lock
  // must not create another thread.
  if (monitorStarted_) return;
  const int error = pthread_create(&monitorThread_, nullptr, MonitorThreadMain, this);
  // pthread_create returns its error instead of setting errno. The flag stays false, so a later
  // call may try again and JoinThreads skips the join.
  if (error != 0) {
    TESK_TRACE(Client, Error, "StartMonitorThread : Monitor thread start failed %s (%d)",
               ErrnoToString(error), error);
    return;
  }
  monitorStarted_ = true;
}

void FennClient::MonitorPass() {
  if (secureDataTransfer_) {
    if (ShouldMonitorRun()) {
      // The margin is two monitor intervals: with the default of 30 seconds, a ticket with 60
      // seconds or less left is renewed now. The result is not looked at, as the next pass checks
      // again.
      CheckTicketExpiry(2 * static_cast<uint64_t>(Settings().monitorIntervalSec.load()));
    }
    fs::Security *security = fs::Security::GetSecurityInstance();
    const int64_t updated = security->GetTicketUpdatedTime();
    // Zero means no time is recorded yet: this pass only takes the current time as the baseline
    // and reloads nothing.
    if (lastTicketRefreshTime_ == 0) {
      lastTicketRefreshTime_ = updated;
      TESK_TRACE(Client, Debug, "ClientMonitorThread: Initializing refresh time to %ld",
                 static_cast<long>(updated));
    } else {
      TESK_TRACE(Client, Debug, "ClientMonitorThread: ticket refreshed at %ld modified at %ld",
                 static_cast<long>(lastTicketRefreshTime_.load()), static_cast<long>(updated));
      // The recorded time advances only after a successful reload, so a failed one is tried again
      // in the next pass.
      if (lastTicketRefreshTime_ < updated && ReloadTicketCredentials() == 0) {
        lastTicketRefreshTime_ = updated;
      }
    }
  } else {
    TESK_TRACE(Client, Debug, "ClientMonitorThread: Security is Disabled");
  }
  int32_t countdown = Settings().rdmaReenableCountdown.load();
  // A failed exchange puts the current value into countdown and the loop tests it again, so a
  // value set meanwhile is not lost and the count does not drop below zero. If 3 was read and
  // another thread stores 10, the exchange fails once and then stores 9.
  while (countdown > 0 &&
         !Settings().rdmaReenableCountdown.compare_exchange_weak(countdown, countdown - 1)) {
  }
  RefreshSlowOpsThreshold();
  SetKrellSlowOpsThreshold(Settings().slowOpsThresholdMs.load());
  if (!stopThreads_.Raised()) LookupCache::ScanEveryCache(kScanBuckets);
}

void *FennClient::MonitorThreadMain(void *self) {
  auto *client = static_cast<FennClient *>(self);
  PublishSlowOpsThreshold();
  while (!client->stopThreads_.Raised()) {
    // The pass runs before the first wait, so a new client is checked at once. The interval is
    // read again each round, so a change applies from the next wait.
    client->MonitorPass();
    if (client->stopThreads_.Raised()) break;
    WaitInterval(client->stopThreads_, Settings().monitorIntervalSec.load());
  }
  return nullptr;
}

}  // namespace tesk
