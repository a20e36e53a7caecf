// Each client's buffers not yet handed over, oldest first, and the
// periodic flusher's pass over them.
#include <unordered_map>

#include "fs/client/client_threads.h"
#include "platform/trace.h"
#include "table/put/table_puts.h"

namespace tesk {

namespace {

struct ClientList {
  DbClntPutBuffer *head = nullptr;
  DbClntPutBuffer *tail = nullptr;
};

// Lists exist only while they hold a buffer (pool mutex).
std::unordered_map<FennClient *, ClientList> &Lists() {
  static auto *lists = new std::unordered_map<FennClient *, ClientList>();
  return *lists;
}

}  // namespace

void LinkToClient(DbClntPutBuffer *buffer) {
  std::lock_guard<std::mutex> lock(PutPoolMutex());
  ClientList &list = Lists()[buffer->client];
  buffer->pbNext = nullptr;
  buffer->pbPrev = list.tail;
  if (list.tail != nullptr) {
    list.tail->pbNext = buffer;
  } else {
    list.head = buffer;
  }
  list.tail = buffer;
}

void UnlinkFromClient(DbClntPutBuffer *buffer) {
  std::lock_guard<std::mutex> lock(PutPoolMutex());
  auto it = Lists().find(buffer->client);
  if (it == Lists().end()) return;
  ClientList &list = it->second;
  if (buffer->pbPrev != nullptr) {
    buffer->pbPrev->pbNext = buffer->pbNext;
  } else if (list.head == buffer) {
    list.head = buffer->pbNext;
  } else {
    return;  // not in this list
  }
  if (buffer->pbNext != nullptr) {
    buffer->pbNext->pbPrev = buffer->pbPrev;
  } else {
    list.tail = buffer->pbPrev;
  }
  buffer->pbNext = buffer->pbPrev = nullptr;
  if (list.head == nullptr) Lists().erase(it);
}

void FlushAgedPutBuffers(FennClient *client, int intervalSec) {
  std::unique_lock<std::mutex> pool(PutPoolMutex());
  for (;;) {
    auto it = Lists().find(client);
    DbClntPutBuffer *head = it == Lists().end() ? nullptr : it->second.head;
    const int64_t now = PutClockSeconds();
    TESK_TRACE(Client, Debug,
               "PeriodicFlusher : start=%p, current_time = %lld, start->ctime() = %lld",
               static_cast<void *>(head), (long long)now, (long long)(head ? head->ctime : 0));
    if (head == nullptr || now - head->ctime < intervalSec) return;
    // Pinned by a reference; the stripe lock is global, so it may be taken
    // even when the table goes meanwhile.
    head->ref.fetch_add(1);
    TablePuts *puts = head->puts;
    const PlainFid fid = head->tableFid;
    pool.unlock();
    TESK_TRACE(Client, Debug, "PeriodicFlusher flushing PutBuffer %p", static_cast<void *>(head));
    {
      std::lock_guard<std::mutex> stripe(StripeOf(fid).mutex);
      head->mutex.lock();
      head->ref.fetch_sub(1);
      if (head->valid && head->puts == puts) {
        puts->FlushAged(head);
        head->mutex.unlock();
      } else {
        head->UnlockAndInternalFree();
      }
    }
    pool.lock();
  }
}

void InstallPeriodicPutFlusher() {
  static std::once_flag once;
  std::call_once(once, [] { SetPutFlushPass(FlushAgedPutBuffers); });
}

}  // namespace tesk
