// Handing put buffers over to the flush queue, and the explicit flushes of
// a table, of one key's range, of the buffers of one call and of one
// stream's rows. A walk over the index starts again whenever it let go of
// the stripe lock (another thread's hand-over, or a feed's order), since
// the index may have changed meanwhile.
#include <cerrno>
#include <iterator>
#include <map>
#include <string_view>

#include "platform/check.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "table/key_log_text.h"
#include "table/put/put_controller.h"
#include "table/put/put_lock.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr int kDefaultFlusherThreads = 8;
constexpr int kTimedOut = ETIMEDOUT;

// After either result the stripe lock was let go: FlushPutBuffer waited for permission itself, or
// its caller went into WaitForHandOver. The other results come back with it held throughout.
bool RestartsWalk(int result) {
  return result == kBeingHandedOver || result == kHandedOverAfterWait;
}

// Key spans [lowest, highest] of buffers, merged where they meet; views of
// the buffers' keys, valid while the table's put lock is held.
class SpanCover {
 public:
  // With spans [b, d] and [k, m], the question [e, j] finds k as the first start after j, steps
  // back to [b, d], and says no because d sorts before e. Both ends belong to a span.
  bool Overlaps(std::string_view low, std::string_view high) const {
    // Disjoint spans sorted by their start are sorted by their end too:
    // the last one starting at or before `high` decides.
    auto it = spans_.upper_bound(high);
    if (it == spans_.begin()) return false;
    return CompareKeys(std::prev(it)->second, low) >= 0;
  }
  // Whether one span holds all of [low, high].
  bool Covers(std::string_view low, std::string_view high) const {
    auto it = spans_.upper_bound(low);
    if (it == spans_.begin()) return false;
    return CompareKeys(std::prev(it)->second, high) >= 0;
  }
  // Absorbs the stored spans that touch the new one, walking back from high. Adding [b, f] to [a,
  // c] and [e, g] takes in [e, g], then [a, c], and leaves [a, g]. The spans thus stay disjoint,
  // which Overlaps and Covers rely on.
  void Add(std::string_view low, std::string_view high) {
    auto it = spans_.upper_bound(high);
    while (it != spans_.begin()) {
      auto before = std::prev(it);
      if (CompareKeys(before->second, low) < 0) break;
      if (CompareKeys(before->first, low) < 0) low = before->first;
      if (CompareKeys(before->second, high) > 0) high = before->second;
      spans_.erase(before);
    }
    spans_.emplace(low, high);
  }

 private:
  struct Before {
    bool operator()(std::string_view a, std::string_view b) const { return CompareKeys(a, b) < 0; }
  };
  std::map<std::string_view, std::string_view, Before> spans_;
};

}  // namespace

// Moves a buffer from the index to the in-flight list and, unless an older overlapping buffer
// holds it back, to the flush queue. Called with the stripe lock and then the buffer's mutex
// taken, and returns with both held, though with wait set both may be let go in between.
int TablePuts::FlushPutBuffer(FennClient *client, DbClntPutBuffer *buffer, bool *mustWait,
                              bool periodic, bool wait) {
  TESK_TRACE(Client, Debug, " -- Enter FlushPutBuffer -- table %s for %p", table_->pathText(),
             static_cast<void *>(buffer));
  *mustWait = false;
  // The end of a call that hands nothing over.
  auto notEnqueued = [&](int result) {
    TESK_TRACE(Client, Debug,
               " -- Exit FlushPutBuffer -- table %s, allowedByController %d, enqueued %d",
               table_->pathText(), 0, 0);
    return result;
  };
  if (!buffer->valid) {
    TESK_TRACE(Client, Debug, "pbuf invalid, cannot enqueue for flush");
    return notEnqueued(kHandedOver);
  }
  // The flag is already set while the other thread waits for permission, with the buffer still in
  // the index. A caller that needs it gone uses WaitForHandOver.
  if (buffer->isFlushed) {
    TESK_TRACE(Client, Debug, "Flush in progress by another thread, valid (%d), flushed (%d)",
               (int)buffer->valid, (int)buffer->isFlushed);
    return notEnqueued(kBeingHandedOver);
  }
  PutBufferController *controller = buffer->controller;
  const bool allowed = controller == nullptr || controller->IsFlushAllowed(buffer);
  TESK_TRACE(Client, Debug, "WaitingForPermission %d flushAllowed %d putbuffer %p", (int)wait,
             (int)allowed, static_cast<void *>(buffer));
  // A withheld buffer stays in the index and can still take rows; the two-pass walks come back for
  // it with wait set.
  if (!allowed && !wait) {
    TESK_TRACE(Client, Debug,
               "Flushed not allowed by controller so did not enqueue, valid (%d), flushed (%d)",
               (int)buffer->valid, (int)buffer->isFlushed);
    return notEnqueued(kWithheld);
  }
  int result = kHandedOver;
  if (!allowed) {
    // Marked flushed: no row joins it and nobody else hands it over while
    // it waits for the older buffers of its feed.
    buffer->ref.fetch_add(1);
    buffer->isFlushed = true;
    buffer->mutex.unlock();
    // Those older buffers of this table that nobody has handed over yet
    // go first, in order: else the wait would be for rows that are only
    // sent by a later flush.
    for (DbClntPutBuffer *older : controller->PinOlder(buffer)) {
      // Each pinned buffer carries a reference that is given back below. It is tested under its
      // mutex, since an earlier turn of this loop may have let go of the stripe lock.
      older->mutex.lock();
      if (older->puts == this && older->valid && !older->isFlushed) {
        bool olderWait = false;
        FlushPutBuffer(client, older, &olderWait, periodic, true);
      }
      older->ref.fetch_sub(1);
      older->UnlockAndInternalFree();
    }
    // Older flushes finish through MarkPutBufferClean, which takes the stripe lock, so holding it
    // here would stop the very work being waited for.
    stripe_.mutex.unlock();
    int headError = 0;
    const int64_t deadline = LeasedMonotonicNanos() + kPermissionDeadlineNanos;
    const bool permitted = controller->WaitForPermission(buffer, deadline, &headError);
    // Stripe before buffer, as everywhere: the reverse could deadlock against a walk that holds
    // the stripe lock and wants this buffer.
    stripe_.mutex.lock();
    buffer->mutex.lock();
    buffer->ref.fetch_sub(1);
    if (!permitted) {
      // The feed is let go: this buffer's flush fails without sending.
      buffer->permissionError = headError != 0 ? headError : kTimedOut;
      TESK_TRACE(Client, Error,
                 "FlushPutBuffer: table %s, putbuffer %p waited past its deadline for its feed, "
                 "error %d",
                 table_->pathText(), static_cast<void *>(buffer), buffer->permissionError);
    }
    result = kHandedOverAfterWait;
  }
  TESK_TRACE(Client, Debug, "Removing from putbufMap for table %s: startKey %s, endKey %s",
             table_->pathText(), KeyLogText(buffer->startKey).c_str(),
             KeyLogText(buffer->endKey).c_str());
  // The entry goes only if it still names this buffer. An emptied range stays, since a caller such
  // as FlushKeyRange may be using it.
  if (PutKeyRange *range = FindRange(buffer->startKey, buffer->startKey)) {
    auto it = range->byUser.find(buffer->uid);
    if (it != range->byUser.end() && it->second == buffer) range->byUser.erase(it);
  }
  UnlinkFromClient(buffer);
  // Appended at the tail, so list order is hand-over order; OlderSpanInFlight and
  // ReleaseHeldBuffers read a buffer's age from its place.
  buffer->pbPrev = inFlightTail_;
  buffer->pbNext = nullptr;
  if (inFlightTail_ != nullptr) {
    inFlightTail_->pbNext = buffer;
  } else {
    inFlightHead_ = buffer;
  }
  inFlightTail_ = buffer;
  ++putBuffersInFlight_;
  RemoveFromSizeBucket(buffer);
  // The bytes change sides here and leave the second count in MarkPutBufferClean, so bytesUsed
  // must not change in between.
  bufferedPutBytes_ -= buffer->bytesUsed;
  flushedPutBytes_ += buffer->bytesUsed;
  TESK_TRACE(Client, Debug, " -- Enter EnqueueFlush -- table %s, periodicFlush = %lld",
             table_->pathText(), (long long)periodic);
  buffer->client = client;
  buffer->isFlushed = true;
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(kDefaultFlusherThreads);
  // Overlapping buffers must not be on their way together, or an older row could arrive after a
  // newer one of the same key. The later buffer stays out of the queue until ReleaseHeldBuffers
  // sends it.
  buffer->heldBehind = OlderSpanInFlight(buffer);
  if (!buffer->heldBehind) *mustWait = queue.Enqueue(buffer);
  // A buffer alone in the list sets the bounds afresh; otherwise they only widen. Bounds left too
  // wide by departed buffers merely make ReleaseHeldBuffers walk further.
  if (inFlightHead_ == buffer || CompareKeys(buffer->lowestKey, inFlightLow_) < 0) {
    inFlightLow_ = buffer->lowestKey;
  }
  if (inFlightHead_ == buffer || CompareKeys(buffer->highestKey, inFlightHigh_) > 0) {
    inFlightHigh_ = buffer->highestKey;
  }
  TESK_TRACE(Client, Debug, " -- Exit EnqueueFlush -- table %s, periodicFlush = %lld, wait=%lld",
             table_->pathText(), (long long)periodic, (long long)*mustWait);
  // The waiters live on the stacks of threads in WaitForHandOver, which cannot return before they
  // get this buffer's mutex, held here.
  for (EnqueueWaiter *waiter : buffer->enqueueWaiters) {
    waiter->done = true;
    waiter->cond.notify_all();
  }
  buffer->enqueueWaiters.clear();
  TESK_TRACE(Client, Debug,
             " -- Exit FlushPutBuffer -- table %s, allowedByController %d, enqueued %d",
             table_->pathText(), (int)allowed, 1);
  return result;
}

// Entered with the stripe lock and the buffer's mutex held; returns with only the stripe lock. The
// waiter is registered before either is let go, so the hand-over cannot be missed.
void TablePuts::WaitForHandOver(DbClntPutBuffer *buffer) {
  TESK_TRACE(Client, Debug,
             "flushPutBuffers, waiting on another thread to finish flushing this putbuffer %p",
             static_cast<void *>(buffer));
  EnqueueWaiter waiter;
  buffer->enqueueWaiters.push_back(&waiter);
  stripe_.mutex.unlock();
  {
    std::unique_lock<std::mutex> lock(buffer->mutex, std::adopt_lock);
    waiter.cond.wait(lock, [&waiter] { return waiter.done; });
  }
  stripe_.mutex.lock();
}

// Looks only at buffers ahead of this one in the list. The spans [a, f] and [f, k] overlap, since
// both may hold a row for f.
bool TablePuts::OlderSpanInFlight(const DbClntPutBuffer *buffer) const {
  for (const DbClntPutBuffer *b = inFlightHead_; b != nullptr && b != buffer; b = b->pbNext) {
    if (CompareKeys(b->lowestKey, buffer->highestKey) <= 0 &&
        CompareKeys(buffer->lowestKey, b->highestKey) <= 0) {
      return true;
    }
  }
  return false;
}

// Needs the stripe lock. With spans [a, c], [b, f] and [e, h] in flight, finishing the first frees
// the second, while the third goes on waiting for the second. Held buffers block younger ones just
// as queued ones do.
void TablePuts::ReleaseHeldBuffers() {
  // One walk in hand-over order, with the spans of the buffers before.
  SpanCover older;
  for (DbClntPutBuffer *b = inFlightHead_; b != nullptr; b = b->pbNext) {
    if (b->heldBehind && !older.Overlaps(b->lowestKey, b->highestKey)) {
      TESK_TRACE(Client, Debug, "Sending held putbuffer %p of table %s", static_cast<void *>(b),
                 table_->pathText());
      b->heldBehind = false;
      FlushQueue::Instance().Enqueue(b);
    }
    older.Add(b->lowestKey, b->highestKey);
    // Every buffer after holds keys of a span already passed: none may go.
    if (older.Covers(inFlightLow_, inFlightHigh_)) break;
  }
}

// Ends a buffer's time in flight: unlinks it, sends held buffers, wakes waiters and resets it. It
// takes both locks, so the caller must hold neither.
void TablePuts::MarkPutBufferClean(DbClntPutBuffer *buffer) {
  TESK_TRACE(Client, Debug, "--- Enter MarkPutBufferClean -- table %s, pbuf = %p",
             table_->pathText(), static_cast<void *>(buffer));
  std::lock_guard<std::mutex> stripe(stripe_.mutex);
  --putBuffersInFlight_;
  if (buffer->pbPrev != nullptr) {
    buffer->pbPrev->pbNext = buffer->pbNext;
  } else {
    inFlightHead_ = buffer->pbNext;
  }
  if (buffer->pbNext != nullptr) {
    buffer->pbNext->pbPrev = buffer->pbPrev;
  } else {
    inFlightTail_ = buffer->pbPrev;
  }
  flushedPutBytes_ -= buffer->bytesUsed;
  // Comes after the unlinking, or this buffer's own span would still hold back those behind it.
  ReleaseHeldBuffers();
  if (putBufferWaiters_ > 0) putCond_.notify_all();
  if (flushAllWaiters_ > 0 && putBuffersInFlight_ <= 0) stripe_.cond.notify_all();
  std::lock_guard<std::mutex> lock(buffer->mutex);
  for (FlushWaiter *waiter : buffer->flushWaiters) {
    if (--waiter->count <= 0) waiter->cond.notify_all();
  }
  // The error outlives the reset because FlushSpecificPutBuffers reads it after its wait.
  const int32_t error = buffer->flushError;
  buffer->Reset();
  buffer->flushError = error;
  TESK_TRACE(Client, Debug, "--- Exit MarkPutBufferClean -- table %s, pbuf = %p",
             table_->pathText(), static_cast<void *>(buffer));
}

// Returns the last result that calls for a new walk, else 0. The caller holds the stripe lock and
// deletes the range if it ends up empty.
int TablePuts::FlushKeyRange(PutKeyRange *range, FennClient *client, bool wait) {
  int result = 0;
  std::vector<uint32_t> users;
  // The ids are copied because FlushPutBuffer erases map entries and a wait lets other threads
  // change the map; each id is looked up again before use.
  for (const auto &entry : range->byUser) users.push_back(entry.first);
  // A wait lets go of the stripe lock: the range stays while it is held.
  ++range->waiterCount;
  for (uint32_t uid : users) {
    auto it = range->byUser.find(uid);
    if (it == range->byUser.end()) continue;
    DbClntPutBuffer *buffer = it->second;
    buffer->mutex.lock();
    TESK_TRACE(Client, Debug, "flushPutBuffers keyrange %p, size %d, flushing pbuf %p",
               static_cast<void *>(range), (int)range->byUser.size(), static_cast<void *>(buffer));
    bool mustWait = false;
    const int rc = FlushPutBuffer(client, buffer, &mustWait, false, wait);
    if (rc == kBeingHandedOver) {
      WaitForHandOver(buffer);
    } else {
      buffer->mutex.unlock();
    }
    if (RestartsWalk(rc)) result = rc;
  }
  --range->waiterCount;
  return result;
}

void TablePuts::FlushAllKeyRanges(FennClient *client) {
  // The first pass queues what may go at once, the second waits for the rest, so a withheld buffer
  // does not delay those that are free.
  for (const bool wait : {false, true}) {
    for (auto it = index_.begin(); it != index_.end();) {
      PutKeyRange *range = it->second;
      ++it;
      const int rc = FlushKeyRange(range, client, wait);
      if (range->byUser.empty()) DeleteKeyRange(range);
      if (RestartsWalk(rc)) it = index_.begin();
    }
  }
}

int TablePuts::FlushPutBuffers(FennClient *client) {
  TESK_TRACE(Client, Debug, " -- Enter FlushPutBuffers -- table %s, numPutBuffers = %lld",
             table_->pathText(), (long long)buffersInFlight());
  stripe_.mutex.lock();
  FlushAllKeyRanges(client);
  if (putBuffersInFlight_ != 0) {
    // Without this count MarkPutBufferClean would not signal. The wait also covers buffers that
    // other threads hand over meanwhile.
    ++flushAllWaiters_;
    WaitLocked(stripe_.cond, stripe_.mutex, [this] { return putBuffersInFlight_ <= 0; });
    --flushAllWaiters_;
  }
  stripe_.mutex.unlock();
  const int result = table_->CheckBackgroundError();
  TESK_TRACE(Client, Debug, " -- Exit FlushPutBuffers -- table %s", table_->pathText());
  return result;
}

void TablePuts::HandOverPutBuffers(FennClient *client) {
  std::lock_guard<std::mutex> stripe(stripe_.mutex);
  FlushAllKeyRanges(client);
}

// Flushes the range holding the key, then waits for the in-flight buffers whose ranges hold it,
// including those handed over before this call.
int TablePuts::FlushRange(FennClient *client, std::string_view key) {
  TESK_TRACE(Client, Debug, " -- Enter FlushRange -- table %s", table_->pathText());
  stripe_.mutex.lock();
  for (const bool wait : {false, true}) {
    if (PutKeyRange *range = FindRange(key, key)) {
      FlushKeyRange(range, client, wait);
      if (range->byUser.empty()) DeleteKeyRange(range);
    }
  }
  // Lives on this stack until its count is back at zero. With no matching buffer the wait ends at
  // once.
  FlushWaiter waiter;
  for (DbClntPutBuffer *b = inFlightHead_; b != nullptr; b = b->pbNext) {
    if (KeyInRange(b->startKey, b->endKey, key)) {
      std::lock_guard<std::mutex> lock(b->mutex);
      ++waiter.count;
      b->flushWaiters.push_back(&waiter);
    }
  }
  WaitLocked(waiter.cond, stripe_.mutex, [&waiter] { return waiter.count <= 0; });
  stripe_.mutex.unlock();
  TESK_TRACE(Client, Debug, " -- Exit FlushRange -- table %s", table_->pathText());
  return 0;
}

// Judges by key ranges, not rows, so true may be a false alarm; false means that no buffered or
// in-flight row has the key.
bool TablePuts::MayHoldKey(std::string_view key) {
  std::lock_guard<std::mutex> lock(stripe_.mutex);
  if (FindRange(key, key) != nullptr) return true;
  for (DbClntPutBuffer *b = inFlightHead_; b != nullptr; b = b->pbNext) {
    if (KeyInRange(b->startKey, b->endKey, key)) return true;
  }
  return false;
}

// Hands over the set's buffers, waits for them if block is set and a waiter is given, then drops
// the references and empties the set. The first flush error is returned only with block.
int TablePuts::FlushSpecificPutBuffers(FennClient *client, FlushSet *set, FlushWaiter *waiter,
                                       bool block) {
  TESK_TRACE(Client, Debug, " -- Enter FlushSpecificPutBuffers -- table %s, count = %lld",
             table_->pathText(), (long long)set->buffers.size());
  int result = 0;
  stripe_.mutex.lock();
  // The set's reference keeps each buffer while the locks are let go.
  for (const bool wait : {false, true}) {
    for (DbClntPutBuffer *buffer : set->buffers) {
      buffer->mutex.lock();
      if (buffer->valid && !buffer->isFlushed) {
        bool mustWait = false;
        FlushPutBuffer(client, buffer, &mustWait, false, wait);
      }
      buffer->mutex.unlock();
    }
  }
  if (block && waiter != nullptr) {
    WaitLocked(waiter->cond, stripe_.mutex, [waiter] { return waiter->count <= 0; });
  }
  for (DbClntPutBuffer *buffer : set->buffers) {
    if (block && result == 0) result = buffer->flushError;
    buffer->mutex.lock();
    TESK_CHECK(buffer->ref.load() > 0);
    buffer->ref.fetch_sub(1);
    buffer->UnlockAndInternalFree();
  }
  set->buffers.clear();
  stripe_.mutex.unlock();
  TESK_TRACE(Client, Debug, " -- Exit FlushSpecificPutBuffers -- table %s, err %u",
             table_->pathText(), (unsigned)result);
  return result;
}

// Pins and counts the buffers under one hold of the stripe lock, then lets go, as the call below
// takes it itself. A buffer that finishes in the gap has already lowered the count.
int TablePuts::FlushStreamPutBuffers(FennClient *client, uint64_t streamId) {
  TESK_TRACE(Client, Debug, " -- Enter FlushPutBuffers -- table %s, streamId = %lld",
             table_->pathText(), (long long)streamId);
  FlushSet set;
  FlushWaiter waiter;
  {
    std::lock_guard<std::mutex> stripe(stripe_.mutex);
    auto take = [&](DbClntPutBuffer *buffer) {
      std::lock_guard<std::mutex> lock(buffer->mutex);
      if (!buffer->HoldsStream(streamId)) return;
      for (DbClntPutBuffer *b : set.buffers) {
        if (b == buffer) return;
      }
      buffer->ref.fetch_add(1);
      set.buffers.push_back(buffer);
      ++waiter.count;
      buffer->flushWaiters.push_back(&waiter);
    };
    for (DbClntPutBuffer *b = inFlightHead_; b != nullptr; b = b->pbNext) take(b);
    for (const auto &entry : index_) {
      for (const auto &user : entry.second->byUser) take(user.second);
    }
  }
  const int result = FlushSpecificPutBuffers(client, &set, &waiter, true);
  TESK_TRACE(Client, Debug, " -- Exit FlushPutBuffers -- table %s, streamId = %lld, err %lld",
             table_->pathText(), (long long)streamId, (long long)result);
  return result;
}

// Flushes the ranges overlapping [start, end); an empty end means no limit. With ranges [a, g),
// [g, k) and [k, p), start f and end k, the walk begins at [a, g) and stops before [k, p).
void TablePuts::FlushRangeBuffers(FennClient *client, std::string_view start,
                                  std::string_view end) {
  TESK_TRACE(Client, Debug, " -- Enter FlushRangeBuffers -- Table: %s, startKey: %s",
             table_->pathText(), KeyLogText(start).c_str());
  auto position = [&] {
    PutKeyRange *holder = FindRange(start, start);
    return holder != nullptr ? index_.find(holder->start) : index_.upper_bound(std::string(start));
  };
  for (const bool wait : {false, true}) {
    for (auto it = position(); it != index_.end();) {
      PutKeyRange *range = it->second;
      ++it;
      TESK_TRACE(Client, Debug, "FlushRangeBuffers tablet-> startKey: %s",
                 KeyLogText(range->start).c_str());
      if (!end.empty() && !range->start.empty() && CompareKeys(range->start, end) >= 0) break;
      const int rc = FlushKeyRange(range, client, wait);
      if (range->byUser.empty()) DeleteKeyRange(range);
      if (RestartsWalk(rc)) it = position();
    }
  }
  TESK_TRACE(Client, Debug, " -- Exit FlushRangeBuffers -- Table: %s, endKey: %s",
             table_->pathText(), KeyLogText(end).c_str());
}

// Does not wait, so a buffer withheld by its feed stays buffered. The caller holds the locks
// FlushPutBuffer needs.
void TablePuts::FlushAged(DbClntPutBuffer *buffer) {
  bool mustWait = false;
  FlushPutBuffer(buffer->client, buffer, &mustWait, true, false);
}

TablePuts::~TablePuts() {
  stripe_.mutex.lock();
  // Whatever is still buffered goes out with the client that made it.
  for (const bool wait : {false, true}) {
    for (auto it = index_.begin(); it != index_.end();) {
      PutKeyRange *range = it->second;
      ++it;
      int rc = 0;
      if (!range->byUser.empty()) {
        rc = FlushKeyRange(range, range->byUser.begin()->second->client, wait);
      }
      if (wait && range->byUser.empty()) DeleteKeyRange(range);
      if (RestartsWalk(rc)) it = index_.begin();
    }
  }
  ++flushAllWaiters_;
  // MarkPutBufferClean holds the stripe lock to its end, so when this wait sees zero it is done
  // with the members.
  WaitLocked(stripe_.cond, stripe_.mutex, [this] { return putBuffersInFlight_ <= 0; });
  --flushAllWaiters_;
  stripe_.mutex.unlock();
}

}  // namespace tesk
