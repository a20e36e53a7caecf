/*
 * Decides with three relaxed atomics which ticket failures are printed; the exchange lets just one
 * thread make the first, uncounted report.
 */
#include "rpc/frame/frame_ticket_failure_limit.h"

namespace tesk {

TicketFailureRateLimit::Report TicketFailureRateLimit::Hit(int64_t now_ms) {
  Report report;
  if (!reported_.exchange(true, std::memory_order_relaxed)) {
    last_ms_.store(now_ms, std::memory_order_relaxed);
    report.print = true;
    return report;
  }
  const uint32_t count = count_.fetch_add(1, std::memory_order_relaxed) + 1;
  // After a first report, failures 2 to 101 within 60 s stay silent and number 102 prints a count
  // of 101.
  if (now_ms - last_ms_.load(std::memory_order_relaxed) > kIntervalMs || count > kMaxSilent) {
    last_ms_.store(now_ms, std::memory_order_relaxed);
    count_.store(0, std::memory_order_relaxed);
    report.print = true;
    report.with_count = true;
    report.count = count;
  }
  return report;
}

TicketFailureRateLimit &ProcessTicketFailureRateLimit() {
  static TicketFailureRateLimit limit;
  return limit;
}

}  // namespace tesk
