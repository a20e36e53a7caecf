#include "hbase/client.h"

#include <vector>

#include "hbase/connection.h"
#include "platform/check.h"
#include "platform/client_thread_pools.h"
#include "platform/trace.h"

namespace tesk {

TeskDBClientHandle::TeskDBClientHandle(TeskDBConnectionHandle *c)
    : TeskDBHandle(kClientHandle), connection(c), alive(c->alive) {}

void TeskDBClientHandle::CountSubmission(TeskDBOpHandle *op, bool counted) {
  std::lock_guard<std::mutex> lock(mutex);
  if (counted) {
    op->sequence = NextOpSequence();
    op->OnSubmit();
    ++totalEnqueuedMutations;
    TESK_CHECK(totalEnqueuedMutations != 0);
  }
  ++outstandingOps;
}

bool TeskDBClientHandle::SubmitOp(TeskDBOpHandle *op, bool counted) {
  // Counted before the pool may run it; the pool is offered the operation
  // without the client's mutex, which its workers take too.
  CountSubmission(op, counted);
  if (ThreadPoolSubmit(op, true)) return true;
  // Refused: uncounted again, and a flush or destroy asked meanwhile no
  // longer waits for it.
  std::vector<PendingClientRequest> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --outstandingOps;
    if (counted) --totalEnqueuedMutations;
    ready = TakeReady(counted, op->sequence, &PendingClientRequest::enqueuedAhead);
  }
  for (const PendingClientRequest &request : ready) RunRequest(request);
  return false;
}

std::vector<PendingClientRequest> TeskDBClientHandle::TakeReady(
    bool counted, int64_t opSequence, int64_t PendingClientRequest::*ahead) {
  std::vector<PendingClientRequest> ready;
  for (auto it = pending.begin(); it != pending.end();) {
    if (counted && static_cast<uint64_t>(it->sequence) > static_cast<uint64_t>(opSequence) &&
        (*it).*ahead > 0) {
      --((*it).*ahead);
    }
    if (IsReady(*it)) {
      ready.push_back(*it);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return ready;
}

bool TeskDBClientHandle::IsReady(const PendingClientRequest &request) const {
  return request.destroyCallback != nullptr
             ? outstandingOps == 0
             : request.enqueuedAhead == 0 && request.unflushedAhead == 0;
}

void TeskDBClientHandle::MutationBuffered(int64_t opSequence, bool onSender) {
  bool reached = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --totalEnqueuedMutations;
    ++totalUnflushedMutations;
    for (PendingClientRequest &request : pending) {
      if (static_cast<uint64_t>(request.sequence) > static_cast<uint64_t>(opSequence) &&
          request.enqueuedAhead > 0) {
        --request.enqueuedAhead;
        ++request.unflushedAhead;
        if (request.enqueuedAhead == 0) reached = true;
      }
    }
  }
  // The mutations ahead of a flush are all buffered: out they go (the
  // flush hears of them as they finish). A send is not held up by it.
  if (!reached) return;
  if (onSender) {
    connection->StartFlushAllTables();
  } else {
    connection->FlushAllTables();
  }
}

void TeskDBClientHandle::RequestFlushOrDestroy(hb_client_flush_cb flush,
                                               hb_client_destroy_cb destroy, void *userData) {
  std::unique_lock<std::mutex> lock(mutex);
  if (totalEnqueuedMutations == 0 && totalUnflushedMutations != 0) {
    // Written and answered before the program's thread goes on: once the
    // call returns, the mutations sent before it are on the server.
    lock.unlock();
    connection->FlushAllTables();
    lock.lock();
  }
  PendingClientRequest request;
  request.flushCallback = flush;
  request.destroyCallback = destroy;
  request.userData = userData;
  const bool ready = destroy != nullptr
                         ? outstandingOps == 0
                         : totalEnqueuedMutations == 0 && totalUnflushedMutations == 0;
  if (!ready) {
    request.sequence = NextOpSequence();
    request.enqueuedAhead = totalEnqueuedMutations;
    request.unflushedAhead = totalUnflushedMutations;
    pending.push_back(request);
    return;
  }
  lock.unlock();
  RunRequest(request);
}

void TeskDBClientHandle::OpDone(bool counted, int64_t opSequence) {
  std::vector<PendingClientRequest> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --outstandingOps;
    if (counted) {
      TESK_CHECK(totalUnflushedMutations > 0);
      --totalUnflushedMutations;
    }
    ready = TakeReady(counted, opSequence, &PendingClientRequest::unflushedAhead);
  }
  for (const PendingClientRequest &request : ready) RunRequest(request);
}

void TeskDBClientHandle::RunRequest(const PendingClientRequest &request) {
  if (request.flushCallback != nullptr) {
    request.flushCallback(0, AsC(this), request.userData);
  } else if (request.destroyCallback != nullptr) {
    if (alive->load()) {
      std::lock_guard<std::mutex> lock(connection->mutex);
      --connection->outstandingClients;
    }
    FlushCallerTrace();
    request.destroyCallback(0, AsC(this), request.userData);
    delete this;
  } else {
    TESK_TRACE(LibHdfsApi, Error, "TeskDBClientHandle: no callback specified");
  }
}

}  // namespace tesk
