// The referral monitor of an NFS server built on the library: every round
// it takes the referrals to external NFS servers that the location server
// sent last and runs the export-information program with them, which
// writes what those servers export into the external-NFS file that the
// next heartbeat carries to the location server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/stop_signal.h"

namespace tesk {

constexpr uint32_t kReferralRoundSeconds = 600;

class ReferralMonitor {
 public:
  // (export file, referral argument, number of referrals) → the program's
  // exit status.
  using Runner = std::function<int(const std::string &, const std::string &, int)>;

  ReferralMonitor() = default;
  ~ReferralMonitor() { Stop(); }
  ReferralMonitor(const ReferralMonitor &) = delete;
  ReferralMonitor &operator=(const ReferralMonitor &) = delete;

  // Starts the thread, whose rounds are kReferralRoundSeconds apart (runner
  // empty: the installed program). 0, 17 when it runs already, or the error
  // of the thread's creation.
  int Start(const std::string &exportFile, Runner runner = Runner());
  // Ends the thread, waking it out of its pause.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  uint64_t Rounds() const { return rounds_.load(); }

 private:
  void Run();

  std::string exportFile_;
  Runner runner_;
  StopSignal stop_;
  std::atomic<uint64_t> rounds_{0};
  std::thread thread_;
};

// Once per process: true for the first caller (which starts the monitor);
// a failed start gives the turn back with ReleaseReferralMonitorTurn.
bool TakeReferralMonitorTurn();
void ReleaseReferralMonitorTurn();

}  // namespace tesk
