// A client: counts its outstanding operations and its mutations not yet
// buffered or not yet finished, so that a flush or destroy request
// completes exactly behind the mutations sent before it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "hbase/handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tesk/hbase.h"

namespace tesk {

class TeskDBConnectionHandle;

struct PendingClientRequest {
  hb_client_flush_cb flushCallback = nullptr;
  hb_client_destroy_cb destroyCallback = nullptr;
  void *userData = nullptr;
  int64_t sequence = 0;
  int64_t enqueuedAhead = 0;
  int64_t unflushedAhead = 0;
};

class TeskDBClientHandle : public TeskDBHandle {
 public:
  explicit TeskDBClientHandle(TeskDBConnectionHandle *c);

  // False once the connection was destroyed.
  bool ConnectionAlive() const { return alive->load(); }
  // Hands `op` to the worker pool without waiting; true when taken.
  bool SubmitOp(TeskDBOpHandle *op, bool counted);
  // Counts `op` as submitted (and, when counted, numbers it) for an
  // operation the caller's thread starts itself.
  void CountSubmission(TeskDBOpHandle *op, bool counted);
  void RequestFlushOrDestroy(hb_client_flush_cb flush, hb_client_destroy_cb destroy,
                             void *userData);
  void OpDone(bool counted, int64_t opSequence);
  // A counted mutation entered its put buffer (on the sender's thread
  // when `onSender`).
  void MutationBuffered(int64_t opSequence, bool onSender);

  std::mutex mutex;
  std::condition_variable unused;
  int32_t outstandingOps = 0;
  int64_t totalEnqueuedMutations = 0;
  int64_t totalUnflushedMutations = 0;
  std::deque<PendingClientRequest> pending;
  TeskDBConnectionHandle *connection;
  std::shared_ptr<std::atomic<bool>> alive;

 private:
  // Whether `request` may run now (under the mutex).
  bool IsReady(const PendingClientRequest &request) const;
  // Counts a finished stage of the counted op numbered `opSequence` off the
  // requests asked after it, in their `ahead` count, and takes out those
  // now ready (under the mutex).
  std::vector<PendingClientRequest> TakeReady(bool counted, int64_t opSequence,
                                              int64_t PendingClientRequest::*ahead);
  void RunRequest(const PendingClientRequest &request);
};

// A handle sent again while in flight only earns a warning.
inline void WarnIfInFlight(bool inFlight) {
  if (!inFlight) return;
  TESK_TRACE(LibHdfsApi, Warn,
             "An asynchronous operation is already in progress. The results of this operation "
             "will be non-deterministic");
}

// Hands a prepared get or mutation to the workers with its callback, kept
// in the op's member `field`; when the pool does not take it, the callback
// hears 119 at once.
template <typename Owner, typename Op, typename Callback, typename Handle>
void SubmitWithCallbackIn(Callback Owner::*field, TeskDBClientHandle *client, Op *op, bool counted,
                          Callback cb, hb_client_t clientHandle, Handle handle, void *extra) {
  WarnIfInFlight(op->*field != nullptr);
  op->*field = cb;
  op->userData = extra;
  if (!client->SubmitOp(op, counted)) {
    op->*field = nullptr;
    op->ReleaseEntry();
    cb(kNotAvailable, clientHandle, handle, nullptr, extra);
  }
}

template <typename Op, typename Callback, typename Handle>
void SubmitWithCallback(TeskDBClientHandle *client, Op *op, bool counted, Callback cb,
                        hb_client_t clientHandle, Handle handle, void *extra) {
  SubmitWithCallbackIn(&Op::callback, client, op, counted, cb, clientHandle, handle, extra);
}

inline TeskDBClientHandle *AsClient(hb_client_t client) {
  return reinterpret_cast<TeskDBClientHandle *>(client);
}
inline hb_client_t AsC(TeskDBClientHandle *client) {
  return reinterpret_cast<hb_client_t>(client);
}

// The first checks of a get, multiget or mutation send, in order: a null
// callback (the send returns 22), a client that is null or outlived its
// connection, a null handle (`nullHandleLine` logged); the last two answer
// 22 through the callback and the send returns 0. True when it goes on.
template <typename Callback, typename Handle>
bool SendMayStart(hb_client_t client, Handle handle, Callback cb, void *extra,
                  const char *nullHandleLine, int32_t *sendStatus) {
  *sendStatus = 0;
  if (cb == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "callback is NULL");
    *sendStatus = 22;
    return false;
  }
  TeskDBClientHandle *owner = AsClient(client);
  if (owner == nullptr || !owner->ConnectionAlive()) {
    TESK_TRACE(LibHdfsApi, Error, "client handle is NULL");
    cb(kInvalid, client, handle, nullptr, extra);
    return false;
  }
  if (handle == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "%s", nullHandleLine);
    cb(kInvalid, client, nullptr, nullptr, extra);
    return false;
  }
  return true;
}

}  // namespace tesk
