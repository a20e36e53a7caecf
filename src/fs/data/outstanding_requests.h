// Table-layer requests waiting for their completion, linked on the list of
// their client. One process-wide lock guards every list and the count of
// linked requests, so that throttled adders wait while more than
// kMaxOutstanding requests are linked in the whole process.
#pragma once

#include <cstddef>

namespace tesk {

struct OutstandingRequest {
  OutstandingRequest *next = nullptr;
  OutstandingRequest *prev = nullptr;
};

// A request that failed with one of these is completed at once: no retry
// can bring the ticket it lacks.
bool IsTicketFailure(int error);

class OutstandingRequests {
 public:
  static constexpr size_t kMaxOutstanding = 1000;

  OutstandingRequests() = default;
  OutstandingRequests(const OutstandingRequests &) = delete;
  OutstandingRequests &operator=(const OutstandingRequests &) = delete;

  // Links `request` at the head of this list; with `throttle`, first
  // waits while more than kMaxOutstanding requests are linked.
  void Add(OutstandingRequest *request, bool throttle);
  // Unlinks `request` (linked on this list) and wakes throttled adders.
  void Remove(OutstandingRequest *request);
  OutstandingRequest *head();
  // Requests linked on every list of the process.
  static size_t Linked();

 private:
  OutstandingRequest *head_ = nullptr;
};

}  // namespace tesk
