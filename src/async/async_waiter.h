// Suspended asynchronous operations: an operation that must wait (for a
// page being filled, for free pages) links its waiter record on a list and
// returns its thread; whoever ends the wait posts every waiter of the list
// to its dispatcher slot with the result. The record lives in the waiting
// operation's work area and is on at most one list.
#pragma once

#include <cstdint>

#include "rpc/runtime/dispatch.h"

namespace tesk {

struct AsyncWaiterList;

struct AsyncWaiter {
  WorkItemHeader header{};
  int slot = 0;                     // where `resume` runs
  WorkItemCallback resume = nullptr;  // (context, result)
  void *context = nullptr;
  AsyncWaiter *next = nullptr;

  // Empties `list`, then posts each of its waiters (oldest first) to its
  // slot with `result`: each is resumed once.
  static void PostAll(AsyncWaiterList *list, int32_t result);
};

// A list of waiters, guarded by the lock of what they wait for.
struct AsyncWaiterList {
  AsyncWaiter *head = nullptr;
  AsyncWaiter *tail = nullptr;

  bool empty() const { return head == nullptr; }
  void Append(AsyncWaiter *waiter);
};

}  // namespace tesk
