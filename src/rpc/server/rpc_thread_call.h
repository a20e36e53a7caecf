// Call records of an RPC thread slot: pooled per slot, never freed. A record
// carries a received call from the RPC thread to a worker or host thread.
// The call layer adds what its own calls need (work area, completion).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_call_layer.h"

namespace tesk {

class RpcProgram;

struct RpcThreadCall {
  RpcIncomingCall call;
  RpcProgram *program = nullptr;
  // A reply's completion, run by the slot's reply-completion thread.
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
  int32_t slot = 0;
  int32_t result = 0;
  bool done = false;
  bool stop = false;  // tells a worker thread to end (tests)
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  RpcThreadCall *next = nullptr;

  RpcThreadCall();
  // The free-list head of `slot`, else a new record; reset for a new call.
  static RpcThreadCall *Acquire(int slot);
  // Back to the free list of its slot.
  static void Release(RpcThreadCall *record);
};

struct RpcThreadCallPoolFigures {
  uint64_t allocated;
  uint64_t free;
};
RpcThreadCallPoolFigures GetRpcThreadCallPoolFigures(int slot);

}  // namespace tesk
