// First-in first-out queue of call records between the RPC thread and the
// threads that serve or wait for calls.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace tesk {

struct RpcThreadCall;

class RpcRequestQueue {
 public:
  RpcRequestQueue();
  ~RpcRequestQueue();
  RpcRequestQueue(const RpcRequestQueue &) = delete;
  RpcRequestQueue &operator=(const RpcRequestQueue &) = delete;

  void Push(RpcThreadCall *record);
  // Blocks until a record is queued.
  RpcThreadCall *Pop();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  RpcThreadCall *head_ = nullptr;
  RpcThreadCall *tail_ = nullptr;
  int32_t waiters_ = 0;
};

}  // namespace tesk
