// Presenting a cluster's renewed ticket on the live bindings of a binding
// table: every binding of a cluster takes the current ticket of its
// cluster from the security store, and each one that holds a ticket and is
// connected (or connecting) presents it to its server (secure server
// program, procedure 2). A failed call is tried again five times; the
// answer's status is not read.
#pragma once

#include <cstdint>
#include <vector>

#include "rpc/runtime/dispatch.h"

namespace tesk {

struct TicketRefreshRequest {
  // Runs once, on the table's RPC thread, when every refresh call ended:
  // error 0, or the error of a call that failed six times.
  void (*completion)(TicketRefreshRequest *request, int error) = nullptr;
  void *owner = nullptr;
  int32_t pending = 0;
  int32_t error = 0;
  int instance = 0;
  int slot = 0;  // RPC slot 0..3 of the table
  WorkItemHeader item{};
};

// Dispatcher callback (data: the TicketRefreshRequest), queued to the RPC
// CPU of the request's slot.
void RefreshTicketsOfTable(void *request, int32_t);

// The RPC slots of `instance` that run a server, in order.
std::vector<int> TicketRefreshSlots(int instance);
// Queues `request` (its instance, slot and completion set) to the RPC CPU
// of its slot, from any thread.
void QueueTicketRefresh(TicketRefreshRequest *request);

// Queues a refresh to every RPC slot of `instance` that runs a server, from
// any thread; done(user data, error) runs once, on the RPC thread of the
// slot that finished last (or at once here when no slot runs), with 0 or
// the error of a slot that failed. It must not block.
void RefreshTicketsOfInstance(int instance, WorkItemCallback done, void *user_data);

}  // namespace tesk
