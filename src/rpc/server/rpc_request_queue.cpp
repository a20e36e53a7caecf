/*
 * A mutex and a condition variable guard a list linked through the records' own next field, so
 * queueing allocates nothing and a record can be in one queue at a time.
 */
#include "rpc/server/rpc_request_queue.h"

#include "rpc/server/rpc_thread_call.h"

namespace tesk {

RpcRequestQueue::RpcRequestQueue() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&cond_, nullptr);
}

RpcRequestQueue::~RpcRequestQueue() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void RpcRequestQueue::Push(RpcThreadCall *record) {
  pthread_mutex_lock(&mutex_);
  record->next = nullptr;
  if (tail_) tail_->next = record; else head_ = record;
  tail_ = record;
  // While waiters_ is 0 no Pop sleeps on the condition, so the signal is spared.
  if (waiters_) pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
}

RpcThreadCall *RpcRequestQueue::Pop() {
  pthread_mutex_lock(&mutex_);
  ++waiters_;
  while (!head_) pthread_cond_wait(&cond_, &mutex_);
  RpcThreadCall *record = head_;
  head_ = record->next;
  if (!head_) tail_ = nullptr;
  --waiters_;
  pthread_mutex_unlock(&mutex_);
  record->next = nullptr;
  return record;
}

}  // namespace tesk
