// Rate limit of the line that reports a ticket the server key could not
// open: the first failure is reported in full; later ones are counted and
// reported once, with their count, when more than 60 s have passed since
// the last report or more than 100 have piled up.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

class TicketFailureRateLimit {
 public:
  static constexpr int64_t kIntervalMs = 60000;
  static constexpr uint32_t kMaxSilent = 100;

  struct Report {
    bool print = false;
    bool with_count = false;  // print "... hit %d times" with `count`
    uint32_t count = 0;
  };

  // One failure at `now_ms`: whether (and how) to write the line.
  Report Hit(int64_t now_ms);

 private:
  // Shared by the RPC threads without a lock: at worst a line is printed
  // or a failure counted twice.
  std::atomic<bool> reported_{false};
  std::atomic<int64_t> last_ms_{0};
  std::atomic<uint32_t> count_{0};
};

// The process-wide limiter of the receive path.
TicketFailureRateLimit &ProcessTicketFailureRateLimit();

}  // namespace tesk
