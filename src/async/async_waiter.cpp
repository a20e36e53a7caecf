#include "async/async_waiter.h"

namespace tesk {

void AsyncWaiterList::Append(AsyncWaiter *waiter) {
  waiter->next = nullptr;
  if (tail != nullptr) {
    tail->next = waiter;
  } else {
    head = waiter;
  }
  tail = waiter;
}

void AsyncWaiter::PostAll(AsyncWaiterList *list, int32_t result) {
  AsyncWaiter *waiter = list->head;
  list->head = nullptr;
  list->tail = nullptr;
  while (waiter != nullptr) {
    // The record may be reused as soon as it is posted.
    AsyncWaiter *next = waiter->next;
    waiter->next = nullptr;
    DispatchToCpu(waiter->slot, waiter->resume, waiter->context, result, 0, &waiter->header);
    waiter = next;
  }
}

}  // namespace tesk
