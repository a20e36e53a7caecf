/*
 * Runs one background thread that, round after round, pairs the names and addresses of the current
 * external NFS referrals, hands them to a runner as one argument and then pauses on the stop
 * signal. Start fills the members the thread reads before it creates the thread; Stop raises the
 * signal and joins. A separate process-wide flag decides which caller may start a monitor.
 */
#include "cidcache/referral_monitor.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "cidcache/posix_client.h"
#include "fs/client/referral_runner.h"
#include "platform/trace.h"

namespace tesk {

namespace {

std::atomic<bool> g_monitorStarted{false};

}  // namespace

bool TakeReferralMonitorTurn() {
  bool expected = false;
  return g_monitorStarted.compare_exchange_strong(expected, true);
}

void ReleaseReferralMonitorTurn() { g_monitorStarted.store(false); }

int ReferralMonitor::Start(const std::string &exportFile, Runner runner) {
  if (thread_.joinable()) return EEXIST;
  exportFile_ = exportFile;
  runner_ = runner ? std::move(runner) : Runner(&RunExportInfoProgram);
  // Clears what an earlier Stop raised; otherwise the new thread would leave its loop before the
  // first round.
  stop_.Clear();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error &error) {
    return error.code().value() != 0 ? error.code().value() : EAGAIN;
  }
  return 0;
}

void ReferralMonitor::Stop() {
  stop_.Raise();
  if (thread_.joinable()) thread_.join();
}

void ReferralMonitor::Run() {
  while (!stop_.Raised()) {
    const ExternalNfsReferrals current = CurrentExternalNfsReferrals();
    std::vector<Referral> referrals;
    // Pairs by index up to the shorter list: 3 names with 2 addresses give 2 referrals.
    for (size_t i = 0; i < current.names.size() && i < current.addresses.size(); ++i) {
      referrals.push_back({current.names[i], current.addresses[i]});
    }
    if (!referrals.empty()) {
      const int status = runner_(exportFile_, BuildReferralArgument(referrals),
                                 static_cast<int>(referrals.size()));
      if (status != 0) {
        TESK_TRACE(Cidcache, Error, "Export information program ended with %d numRefs %d",
                   status, static_cast<int>(referrals.size()));
      }
    }
    rounds_.fetch_add(1);
    WaitUnlessStopped(stop_, int64_t{kReferralRoundSeconds} * 1'000'000'000);
  }
}

}  // namespace tesk
