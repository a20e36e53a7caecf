/*
 * Keeps the put buffers of one table and feed in a queue, so that those needing order are flushed
 * in the order they registered. GetController finds or creates the feed's controller and queues
 * the buffer; IsFlushAllowed and WaitForPermission let an ordered buffer through once it is at the
 * front. ReleaseController takes the buffer out, which passes the turn on, and drops the
 * controller when its queue is empty. Where both locks are needed, the table's mutex is taken
 * before the controller's.
 */
#include "table/put/put_controller.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "rpc/runtime/murmur_hash.h"
#include "table/key_log_text.h"
#include "table/put/put_buffer.h"

namespace tesk {

namespace {

constexpr size_t kControllerBuckets = 8191;
constexpr uint64_t kFeedHashSeed = 2147483647;

// One controller of the table: its (table, feed) and the next node of its
// bucket.
struct ControllerNode {
  PlainFid fid;
  std::string prefix;  // the feed name and ':'
  std::unique_ptr<PutBufferController> controller;
  ControllerNode *next = nullptr;
};

// A hash table with a fixed number of buckets; collisions chain through `next`. Its methods take
// no lock, so callers hold `mutex` around them.
struct ControllerTable {
  std::mutex mutex;
  std::vector<ControllerNode *> buckets = std::vector<ControllerNode *>(kControllerBuckets);
  size_t count = 0;

  static size_t BucketOf(const PlainFid &fid, const std::string &prefix) {
    const uint64_t hash =
        MurmurHash64A(prefix.data(), static_cast<int32_t>(prefix.size()), kFeedHashSeed);
    // Tables with equal cid + cinum and the same prefix share a bucket, for example 20 + 5 and 21
    // + 4; Same tells them apart.
    return (hash + static_cast<uint32_t>(fid.cid + fid.cinum)) % kControllerBuckets;
  }
  static bool Same(const ControllerNode &node, const PlainFid &fid, const std::string &prefix) {
    return node.fid == fid && node.prefix == prefix;
  }
  PutBufferController *Find(const PlainFid &fid, const std::string &prefix) {
    for (ControllerNode *n = buckets[BucketOf(fid, prefix)]; n != nullptr; n = n->next) {
      if (Same(*n, fid, prefix)) return n->controller.get();
    }
    return nullptr;
  }
  // New controllers go to the head of their bucket.
  PutBufferController *Add(const PlainFid &fid, const std::string &prefix) {
    // A reference to the bucket's slot: the old head becomes the new node's `next` before the slot
    // is overwritten. Add does not look for duplicates, so Find must have failed first under the
    // same lock.
    ControllerNode *&head = buckets[BucketOf(fid, prefix)];
    head = new ControllerNode{fid, prefix, std::make_unique<TolvanPutBufferController>(), head};
    ++count;
    return head->controller.get();
  }
  // Removes the first node of (fid, prefix), when it holds `controller`.
  void Remove(const PlainFid &fid, const std::string &prefix, PutBufferController *controller) {
    // Walks the links rather than the nodes, so the first node of a bucket is unlinked like one
    // further down.
    for (ControllerNode **at = &buckets[BucketOf(fid, prefix)]; *at != nullptr;
         at = &(*at)->next) {
      if (!Same(**at, fid, prefix)) continue;
      if ((*at)->controller.get() != controller) return;
      ControllerNode *gone = *at;
      *at = gone->next;
      // Destroys the controller too, since the node owns it.
      delete gone;
      --count;
      return;
    }
  }
};

ControllerTable &Controllers() {
  static auto *table = new ControllerTable();
  return *table;
}

// Waits of a clock that a test replaces are checked in short steps; the
// system clock's waits end at their deadline.
constexpr int64_t kManualClockStepNanos = 5'000'000;

}  // namespace

// Only reports; the caller does the removal. The answer holds just as long as the table's mutex is
// held, because GetController registers under it.
bool TolvanPutBufferController::ReleaseIfEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.empty();
}

bool TolvanPutBufferController::IsFlushAllowed(DbClntPutBuffer *buffer) {
  if (!buffer->needsOrderedFlush) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Buffers that need no order are queued as well: with A unordered and B ordered behind it, A may
  // go at once but B waits until A has unregistered.
  return !buffers_.empty() && buffers_.front() == buffer;
}

bool TolvanPutBufferController::WaitForPermission(DbClntPutBuffer *buffer,
                                                  int64_t deadlineNanos, int *headError) {
  *headError = 0;
  if (!buffer->needsOrderedFlush) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool systemClock = &CurrentClock() == &SystemClock();
  for (;;) {
    // Checked before the deadline, so a buffer already at the front succeeds even when its time is
    // up. The loop also absorbs spurious wakeups.
    if (!buffers_.empty() && buffers_.front() == buffer) return true;
    const int64_t left = deadlineNanos - LeasedMonotonicNanos();
    if (left <= 0) {
      // Reports what the buffer in front last met, as the likely cause of the delay; stays 0 when
      // the queue is empty.
      if (!buffers_.empty()) *headError = buffers_.front()->lastStatus.load();
      return false;
    }
    left_.wait_for(lock, std::chrono::nanoseconds(systemClock ? left : kManualClockStepNanos));
  }
}

void TolvanPutBufferController::FlushDone(DbClntPutBuffer *) {
  std::lock_guard<std::mutex> lock(mutex_);
}

void TolvanPutBufferController::Register(DbClntPutBuffer *buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  buffers_.push_back(buffer);
}

void TolvanPutBufferController::Unregister(DbClntPutBuffer *buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
  }
  // Wakes all waiters, since only the buffer now at the front can go on and a single wakeup might
  // reach another one.
  left_.notify_all();
}

// For a queue A, B, C, asking for C returns A and B. The caller must give back one reference on
// each.
std::vector<DbClntPutBuffer *> TolvanPutBufferController::PinOlder(DbClntPutBuffer *buffer) {
  std::vector<DbClntPutBuffer *> older;
  std::lock_guard<std::mutex> lock(mutex_);
  for (DbClntPutBuffer *b : buffers_) {
    if (b == buffer) break;
    // Registered, so not yet back in the pool; the reference keeps it out.
    b->ref.fetch_add(1);
    older.push_back(b);
  }
  return older;
}

// "news:7:x" gives "news:", while "news" and ":7" give an empty view. The result points into `key`
// and lives no longer than its text.
std::string_view FeedPrefixOfKey(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view();
  return key.substr(0, colon + 1);
}

std::string FeedPrefixOf(const DbClntPutBuffer &buffer) {
  if (!buffer.isStream) return std::string();
  return std::string(FeedPrefixOfKey(buffer.startKey));
}

// Needs isStream, startKey and tableFid set beforehand. Without a feed prefix the buffer gets no
// controller, and ReleaseController then does nothing.
void GetController(DbClntPutBuffer *buffer) {
  const std::string prefix = FeedPrefixOf(*buffer);
  if (prefix.empty()) return;
  TESK_TRACE(Client, Debug, "Getting controller for topicfeed %s", KeyLogText(prefix).c_str());
  ControllerTable &table = Controllers();
  // Held from the lookup through Register, so that a concurrent ReleaseController cannot delete
  // the controller while it is still empty.
  std::lock_guard<std::mutex> lock(table.mutex);
  PutBufferController *controller = table.Find(buffer->tableFid, prefix);
  if (controller == nullptr) {
    controller = table.Add(buffer->tableFid, prefix);
    TESK_TRACE(Client, Debug, "New controller for topicfeed %s created",
               KeyLogText(prefix).c_str());
  }
  controller->Register(buffer);
  buffer->controller = controller;
  buffer->controllerFeed = prefix;
}

void ReleaseController(DbClntPutBuffer *buffer) {
  PutBufferController *controller = buffer->controller;
  if (controller == nullptr) return;
  ControllerTable &table = Controllers();
  std::lock_guard<std::mutex> lock(table.mutex);
  controller->Unregister(buffer);
  if (controller->ReleaseIfEmpty()) {
    // Deletes the controller, so the buffer's pointer is cleared right after. tableFid must still
    // be the one GetController used, or the node is not found.
    table.Remove(buffer->tableFid, buffer->controllerFeed, controller);
  }
  buffer->controller = nullptr;
  buffer->controllerFeed.clear();
}

size_t ControllerCount() {
  ControllerTable &table = Controllers();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.count;
}

}  // namespace tesk
