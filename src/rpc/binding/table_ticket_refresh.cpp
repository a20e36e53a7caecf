#include "rpc/binding/table_ticket_refresh.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr uint16_t kRefreshTicketProc = 2;
constexpr uint32_t kRefreshRetries = 5;

void EndOne(TicketRefreshRequest *request) {
  if (--request->pending == 0) request->completion(request, request->error);
}

}  // namespace

struct TableRefresh {
  static std::string PeerText(RpcBinding &binding) {
    char text[kPeerTextSize];
    binding.FormatCurrentPeer(text, sizeof text);
    return text;
  }

  // The refresh of one binding comes from the slot's "RefreshTicketWA"
  // slab and goes back there.
  static Slab<RefreshTicketWA> *Pool(RpcBinding *binding) {
    return BindingSlabFamily<RefreshTicketWA>(binding->slot_).EnsureSlab();
  }

  static void Send(RefreshTicketWA *refresh) {
    refresh->response.Clear();
    refresh->binding->SendInternalCall(kSecureServerProgram, kRefreshTicketProc, &refresh->request,
                                       {}, &refresh->response, nullptr, Done, refresh,
                                       &refresh->call);
  }

  static void Done(void *data, int32_t result) {
    auto *refresh = static_cast<RefreshTicketWA *>(data);
    RpcBinding *binding = refresh->binding;
    const RpcLogTarget target{binding->instance_, binding->slot_};
    if (result != 0 && ++refresh->retries <= kRefreshRetries) {
      RPC_LOG_TO(target, 0, "Failed to refresh ticket to %s retry %u\n", PeerText(*binding).c_str(),
                 refresh->retries);
      Send(refresh);
      return;
    }
    // Only a call that failed counts: the answer's status is not read (a
    // server that refused the ticket keeps the old one in force).
    if (result != 0) {
      RPC_LOG_TO(target, 0, "Failed to update ticket to %s error %d\n", PeerText(*binding).c_str(),
                 result);
      refresh->owner->error = result;
    } else {
      binding->events_.Note(BindingEvent::kTicketRefreshed);
    }
    TicketRefreshRequest *owner = refresh->owner;
    Pool(binding)->Free(refresh);
    EndOne(owner);
  }

  // The next binding of the table not yet handled: it takes its cluster's
  // current ticket; returned when it must present it. Under the lookup mutex.
  static RpcBinding *NextToPresent(BindingTable *table, size_t *index) {
    for (; *index < table->bindings_.size(); ++*index) {
      RpcBinding *binding = table->bindings_[*index].get();
      if (binding->refreshing_ticket_) continue;
      binding->refreshing_ticket_ = true;
      // Without a new ticket the binding keeps its old one.
      binding->LoadTicket(true);
      // An unconnected binding presents its ticket when it next connects.
      if (binding->ticket_and_key_ && binding->state_ != RpcBinding::State::kIdle) {
        return binding;
      }
    }
    return nullptr;
  }

  static void Run(TicketRefreshRequest *request) {
    request->pending = 1;
    request->error = 0;
    BindingTable *table = BindingTableOf(request->instance, request->slot);
    std::unique_lock<std::mutex> lock(table->lookup_mutex_);
    size_t index = 0;
    while (RpcBinding *binding = NextToPresent(table, &index)) {
      lock.unlock();
      ++request->pending;
      RefreshTicketWA *refresh = Pool(binding)->Alloc();
      refresh->retries = 0;
      refresh->binding = binding;
      refresh->owner = request;
      refresh->request.set_encryptedticket(binding->ticket_and_key_->encryptedticket());
      Send(refresh);
      lock.lock();
    }
    for (auto &binding : table->bindings_) binding->refreshing_ticket_ = false;
    lock.unlock();
    EndOne(request);
  }
};

void RefreshTicketsOfTable(void *request, int32_t) {
  TableRefresh::Run(static_cast<TicketRefreshRequest *>(request));
}

namespace {

// The refresh of every running slot of an instance.
struct InstanceRefresh {
  TicketRefreshRequest requests[MAX_RPC_THREADS_PER_INSTANCE];
  std::atomic<int> pending{0};
  std::atomic<int> error{0};
  WorkItemCallback done = nullptr;
  void *user_data = nullptr;

  static void SlotDone(TicketRefreshRequest *request, int error) {
    auto *self = static_cast<InstanceRefresh *>(request->owner);
    if (error != 0) self->error.store(error);
    if (self->pending.fetch_sub(1) != 1) return;
    self->done(self->user_data, self->error.load());
    delete self;
  }
};

}  // namespace

std::vector<int> TicketRefreshSlots(int instance) {
  std::vector<int> running;
  for (int slot = 0; slot < MAX_RPC_THREADS_PER_INSTANCE; ++slot) {
    if (GetRpcServer(instance, slot)) running.push_back(slot);
  }
  return running;
}

void QueueTicketRefresh(TicketRefreshRequest *request) {
  PostToSlot(request->instance, RpcCpuOfThreadIndex(request->slot), &request->item,
             RefreshTicketsOfTable, request, 0);
}

void RefreshTicketsOfInstance(int instance, WorkItemCallback done, void *user_data) {
  const std::vector<int> running = TicketRefreshSlots(instance);
  if (running.empty()) {
    done(user_data, 0);
    return;
  }
  auto *refresh = new InstanceRefresh;
  refresh->done = done;
  refresh->user_data = user_data;
  refresh->pending.store(static_cast<int>(running.size()));
  for (size_t i = 0; i < running.size(); ++i) {
    TicketRefreshRequest &request = refresh->requests[i];
    request.completion = InstanceRefresh::SlotDone;
    request.owner = refresh;
    request.instance = instance;
    request.slot = running[i];
    QueueTicketRefresh(&request);
  }
}

}  // namespace tesk
