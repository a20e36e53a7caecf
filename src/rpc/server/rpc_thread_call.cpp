/*
 * Keeps one free list of call records per slot, guarded by that slot's mutex. Acquire allocates
 * when the list is empty, and the record's slot field tells Release which list takes it back.
 */
#include "rpc/server/rpc_thread_call.h"

#include "rpc/server/rpc_thread_slots.h"

namespace tesk {

RpcThreadCall::RpcThreadCall() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&cond, nullptr);
}

RpcThreadCall *RpcThreadCall::Acquire(int slot) {
  RpcThreadSlot &owner = GetRpcThreadSlot(slot);
  pthread_mutex_lock(&owner.mutex);
  RpcThreadCall *record = owner.free_head;
  if (record) {
    owner.free_head = record->next;
    --owner.free_count;
  } else {
    ++owner.allocated;
  }
  pthread_mutex_unlock(&owner.mutex);
  if (!record) record = new RpcThreadCall;
  // A recycled record still holds its previous call, so each field is reset here except mutex and
  // cond, which stay initialised from the constructor.
  record->call = RpcIncomingCall{};
  record->program = nullptr;
  record->completion = nullptr;
  record->user_data = nullptr;
  record->slot = slot;
  record->result = 0;
  record->done = false;
  record->stop = false;
  record->next = nullptr;
  return record;
}

void RpcThreadCall::Release(RpcThreadCall *record) {
  RpcThreadSlot &owner = GetRpcThreadSlot(record->slot);
  pthread_mutex_lock(&owner.mutex);
  record->next = owner.free_head;
  owner.free_head = record;
  ++owner.free_count;
  pthread_mutex_unlock(&owner.mutex);
}

RpcThreadCallPoolFigures GetRpcThreadCallPoolFigures(int slot) {
  RpcThreadSlot &owner = GetRpcThreadSlot(slot);
  pthread_mutex_lock(&owner.mutex);
  // Both figures come from one locked reading, so allocated minus free is the number in use.
  const RpcThreadCallPoolFigures figures{owner.allocated, owner.free_count};
  pthread_mutex_unlock(&owner.mutex);
  return figures;
}

}  // namespace tesk
