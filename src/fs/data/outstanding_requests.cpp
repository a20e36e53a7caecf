/*
 * Keeps each client's outstanding requests in an intrusive doubly linked list, while one mutex and
 * one count span the lists of the whole process. Add can hold a caller back until the shared count
 * permits another request, and Remove lowers the count and wakes those waiting.
 */
#include "fs/data/outstanding_requests.h"

#include "platform/error_numbers.h"

#include <condition_variable>
#include <mutex>

namespace tesk {

namespace {

constexpr int kNoTicket = kKeyExpired;
constexpr int kNoServerTicket = kTicketMissing;

struct ProcessWide {
  std::mutex mutex;
  std::condition_variable changed;
  size_t linked = 0;
};

ProcessWide &Shared() {
  static ProcessWide *shared = new ProcessWide;  // outlives every client
  return *shared;
}

}  // namespace

bool IsTicketFailure(int error) { return error == kNoTicket || error == kNoServerTicket; }

void OutstandingRequests::Add(OutstandingRequest *request, bool throttle) {
  ProcessWide &shared = Shared();
  std::unique_lock<std::mutex> lock(shared.mutex);
  if (throttle) {
    // A count equal to kMaxOutstanding still passes, so a throttled add can bring it to one more.
    // Unthrottled adds skip the wait but are counted, and so delay throttled ones.
    shared.changed.wait(lock, [&] { return shared.linked <= kMaxOutstanding; });
  }
  ++shared.linked;
  request->prev = nullptr;
  request->next = head_;
  if (head_ != nullptr) head_->prev = request;
  head_ = request;
  shared.changed.notify_all();
}

void OutstandingRequests::Remove(OutstandingRequest *request) {
  ProcessWide &shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // No predecessor is taken to mean the head, so the request must be linked in this very list.
  if (request->prev != nullptr) {
    request->prev->next = request->next;
  } else {
    head_ = request->next;
  }
  if (request->next != nullptr) request->next->prev = request->prev;
  request->next = request->prev = nullptr;
  --shared.linked;
  shared.changed.notify_all();
}

OutstandingRequest *OutstandingRequests::head() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return head_;
}

size_t OutstandingRequests::Linked() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().linked;
}

}  // namespace tesk
