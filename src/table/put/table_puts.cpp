/*
 * Finds or makes the buffer a row goes into, and keeps the books that decide when buffers are
 * flushed: an index of disjoint key ranges with one buffer per user, lists by size, and byte
 * counts, all guarded by the stripe lock. PutRow and PutRowMut get a buffer from GetPutBuffer with
 * its mutex held, add their rows and unlock it. GetPutBuffer searches the index and, on a miss,
 * makes room, lets go of the stripe lock to build a buffer, then searches again before inserting.
 * The stripe lock is taken before a buffer's mutex.
 */
#include "table/put/table_puts.h"

#include <cerrno>
#include <vector>

#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "platform/check.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "table/common/api_common_rows.h"
#include "table/put/put_controller.h"
#include "table/put/put_lock.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

// InsertKeyRange's answer when the buffer overlaps a range with other bounds, or its user already
// has a buffer in the range.
constexpr int kRangeTaken = EEXIST;

bool KeyLess(const std::string &a, const std::string &b) { return CompareKeys(a, b) < 0; }

// A view of the put's own key bytes, valid only as long as they are; a put without a key gives the
// empty view.
std::string_view KeyOf(ApiCommonPut *put) {
  const KeyBytes *key = put->GetKey();
  if (key == nullptr || key->data == nullptr) return {};
  return std::string_view(reinterpret_cast<const char *>(key->data), key->length);
}

// The key as the log shows it.
struct ShownKey {
  explicit ShownKey(std::string_view key) {
    EscapeBytesForLog(key.data(), key.size(), text, sizeof text);
  }
  char text[160];
};

// The calling thread's user, else the client's own.
uint32_t ThreadUid(FennClient *client) {
  if (const ThreadUserInfo *user = ThreadUser()) return user->uid;
  return client->Identity().uid;
}

// Milliseconds of the library clock, for the slow-operation lines.
int64_t NowMs() { return LeasedMonotonicNanos() / 1'000'000; }

// The slow-operation threshold in ms, 0 when off, and the start time of
// an operation that may be slow.
struct SlowWatch {
  SlowWatch() : thresholdMs(Settings().slowOpsThresholdMs.load()) {
    if (thresholdMs > 0) startMs = NowMs();
  }
  // The milliseconds taken when they reach the threshold, else -1.
  long long Slow() const {
    if (thresholdMs <= 0) return -1;
    const long long taken = NowMs() - startMs;
    return taken >= thresholdMs ? taken : -1;
  }
  int32_t thresholdMs;
  int64_t startMs = 0;
};

// The tablet of `key` as the tablet cache knows it, for a slow-operation
// line only: nothing is asked of the server.
bool CachedTablet(TableHandle *table, std::string_view key, PlainFid *tablet) {
  TabletEntry entry;
  const TabletLookup none = [](TableHandle *, std::string_view, TabletEntry *, bool) {
    return kNoEntry;
  };
  if (TabletCache::GetTablet(table, none, key, &entry, false) != 0) return false;
  *tablet = entry.fid;
  return true;
}

}  // namespace

// The slow-operation line of an operation on `key` of the table: the one
// that names the key's tablet, or the one without it when the tablet is
// not known. Both formats are literals.
#define TESK_SLOW_PUT_TRACE(watch, key, withTablet, withoutTablet)                              \
  do {                                                                                         \
    const long long taken_ = (watch).Slow();                                                   \
    if (taken_ < 0) break;                                                                     \
    PlainFid tablet_;                                                                          \
    const auto c_ = (unsigned long long)fid_.cid, i_ = (unsigned long long)fid_.cinum,         \
               u_ = (unsigned long long)fid_.uniq;                                             \
    if (CachedTablet(table_, (key), &tablet_)) {                                               \
      TESK_TRACE(Client, Error, withTablet, table_->pathText(), c_, i_, u_,                    \
                 (unsigned long long)tablet_.cid, (unsigned long long)tablet_.cinum,           \
                 (unsigned long long)tablet_.uniq, taken_);                                    \
    } else {                                                                                   \
      TESK_TRACE(Client, Error, withoutTablet, table_->pathText(), c_, i_, u_, taken_);        \
    }                                                                                          \
  } while (0)

namespace {

// The range of a stream table's buffer: the part of the tablet that holds
// the key's topic feed (the key's bytes before its first ':', when that is
// not the first byte); else the tablet's range.
void NarrowToFeed(std::string_view key, bool isStream, DbClntPutBuffer *buffer) {
  const size_t colon = isStream ? key.find(':') : std::string_view::npos;
  if (colon == std::string_view::npos || colon == 0) {
    buffer->startKey = buffer->tablet.startKey;
    buffer->endKey = buffer->tablet.endKey;
    TESK_TRACE(Client, Debug, "Regular table, pbuf tablet start key %s, end key %s",
               ShownKey(buffer->startKey).text, ShownKey(buffer->endKey).text);
    return;
  }
  // The character ';' comes right after ':', so the keys that begin with "t1:" fill the range from
  // "t1:" up to but not including "t1;". Key "t1:5" in a tablet without bounds gets just that
  // range.
  std::string feedStart(key.substr(0, colon + 1));
  std::string feedEnd(key.substr(0, colon));
  feedEnd += ';';
  const std::string &tabletStart = buffer->tablet.startKey;
  const std::string &tabletEnd = buffer->tablet.endKey;
  // The overlap of tablet and feed: the later start and the earlier end. An empty tablet end means
  // no end, so it is tested apart; compared as a key it would sort first and win.
  buffer->startKey = CompareKeys(tabletStart, feedStart) > 0 ? tabletStart : feedStart;
  buffer->endKey = !tabletEnd.empty() && CompareKeys(tabletEnd, feedEnd) < 0 ? tabletEnd : feedEnd;
  TESK_TRACE(Client, Debug, "Tolvan message row tablet start key %s pbuf start key %s",
             ShownKey(tabletStart).text, ShownKey(buffer->startKey).text);
  TESK_TRACE(Client, Debug, "Tolvan message row tablet end key %s pbuf end key %s",
             ShownKey(tabletEnd).text, ShownKey(buffer->endKey).text);
}

}  // namespace

int64_t PutClockSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

// One bucket for each 8192 bytes below 0x22000 (139264), and the last for all larger sizes: 20000
// bytes give bucket 2, 139263 give 16, and 139264 the last.
int TablePuts::BucketOf(uint64_t bytes) {
  return bytes < 0x22000 ? static_cast<int>(bytes >> 13) : kBuckets - 1;
}

TablePuts::TablePuts(TableHandle *table)
    : table_(table), fid_(table->fid()), stripe_(StripeOf(table->fid())), index_(KeyLess) {}

// This and the three getters below take the stripe lock themselves, so a thread that already holds
// it must read the fields directly; a std::mutex cannot be locked twice by one thread.
uint64_t TablePuts::bufferedBytes() {
  std::lock_guard<std::mutex> lock(stripe_.mutex);
  return bufferedPutBytes_;
}

uint64_t TablePuts::flushedBytes() {
  std::lock_guard<std::mutex> lock(stripe_.mutex);
  return flushedPutBytes_;
}

int TablePuts::buffersInFlight() {
  std::lock_guard<std::mutex> lock(stripe_.mutex);
  return putBuffersInFlight_;
}

size_t TablePuts::rangeCount() {
  std::lock_guard<std::mutex> lock(stripe_.mutex);
  return index_.size();
}

// Finds a range that overlaps [start, end) or, when start equals end, the one holding that single
// key. Ranges in the index are disjoint, so only the last one starting at or before start can hold
// it. With [a, f) and [m, t), asking (c, c) gives [a, f), (h, h) gives null and (h, p) gives [m,
// t). An empty end means no upper limit. Needs the stripe lock.
PutKeyRange *TablePuts::FindRange(std::string_view start, std::string_view end) {
  const std::string key(start);
  auto after = index_.upper_bound(key);
  if (after != index_.begin()) {
    PutKeyRange *floor = std::prev(after)->second;
    if (floor->end.empty() || CompareKeys(floor->end, start) > 0) return floor;
  }
  if (start == end) return nullptr;
  if (after != index_.end() && (end.empty() || CompareKeys(after->first, end) < 0)) {
    return after->second;
  }
  return nullptr;
}

// Enters the buffer under its range and user. Users share a range only when both bounds are equal:
// [a, m) is refused while [a, f) is in the index. A refusal changes nothing, so GetPutBuffer can
// flush what is in the way and call again.
int TablePuts::InsertKeyRange(DbClntPutBuffer *buffer) {
  PutKeyRange *range = FindRange(buffer->startKey, buffer->endKey);
  if (range != nullptr && (range->start != buffer->startKey || range->end != buffer->endKey)) {
    return kRangeTaken;
  }
  if (range == nullptr) {
    range = new PutKeyRange();
    range->start = buffer->startKey;
    range->end = buffer->endKey;
    if (!index_.emplace(range->start, range).second) {
      TESK_TRACE(Client, Error, "Error %d during insert %s-%s", kRangeTaken,
                 ShownKey(range->start).text, ShownKey(range->end).text);
      TESK_CHECK_TEXT(false, "putbufMap insert");
    }
    range->inIndex = true;
  }
  if (range->byUser.count(buffer->uid) != 0) return kRangeTaken;
  range->byUser[buffer->uid] = buffer;
  return 0;
}

// Takes the range out of the index at once but frees it only when no FlushKeyRange is in the
// middle of it. If one is, that walk's caller later finds byUser empty and calls here again, which
// does the freeing. Call it only with byUser empty, or the buffers listed there could no longer be
// found.
void TablePuts::DeleteKeyRange(PutKeyRange *range) {
  if (range->inIndex) {
    auto it = index_.find(range->start);
    if (it != index_.end() && it->second == range) index_.erase(it);
    range->inIndex = false;
  }
  if (range->waiterCount == 0) {
    TESK_TRACE(Client, Debug, "Deleting keyrange %p, waiterCount %d", static_cast<void *>(range),
               range->waiterCount);
    delete range;
  }
}

// Returns the buffer unlocked and perhaps already flushed; SearchPutBuffer locks it and checks.
// Needs the stripe lock.
DbClntPutBuffer *TablePuts::Lookup(std::string_view key, uint32_t uid) {
  PutKeyRange *range = FindRange(key, key);
  if (range == nullptr) {
    TESK_TRACE(Client, Debug, "Lookup %s -> NULL[no map]", ShownKey(key).text);
    return nullptr;
  }
  auto it = range->byUser.find(uid);
  if (it == range->byUser.end()) {
    TESK_TRACE(Client, Debug, "Lookup %s -> NULL", ShownKey(key).text);
    return nullptr;
  }
  TESK_TRACE(Client, Debug, "Lookup %s [uid: %d] -> pbuf: %p", ShownKey(key).text, (int)uid,
             static_cast<void *>(it->second));
  return it->second;
}

// Files the buffer under the size it will have with the added bytes, while bytesUsed still has the
// old size. A buffer of 8000 bytes taking 500 more moves from bucket 0 to bucket 1. The row must
// be added before the buffer's mutex is let go, or the check in RemoveFromSizeBucket fails.
void TablePuts::InsertSizeBucket(DbClntPutBuffer *buffer, uint64_t added) {
  const int bucket = BucketOf(buffer->bytesUsed + added);
  if (buffer->bytesUsed != 0 && buffer->bucketId == bucket) return;
  TESK_TRACE(Client, Debug, "Inserting pbuf %p in SizeBucket. Old:%d New %d (%d --> %d)",
             static_cast<void *>(buffer), buffer->bucketId, bucket, (int)buffer->bytesUsed,
             (int)(buffer->bytesUsed + added));
  RemoveFromSizeBucket(buffer);
  buffer->bucketPrev = nullptr;
  buffer->bucketNext = buckets_[bucket];
  if (buckets_[bucket] != nullptr) buckets_[bucket]->bucketPrev = buffer;
  buckets_[bucket] = buffer;
  buffer->bucketId = bucket;
}

// Does nothing for a buffer in no bucket, as when FlushLargestBuffer took it out before
// FlushPutBuffer gets here. Call it before bytesUsed changes, since the size must still match the
// bucket.
void TablePuts::RemoveFromSizeBucket(DbClntPutBuffer *buffer) {
  if (buffer->bucketId == DbClntPutBuffer::kNoBucket) return;
  TESK_CHECK(buffer->bucketId == BucketOf(buffer->bytesUsed));
  if (buffer->bucketPrev != nullptr) {
    buffer->bucketPrev->bucketNext = buffer->bucketNext;
  } else {
    buckets_[buffer->bucketId] = buffer->bucketNext;
  }
  if (buffer->bucketNext != nullptr) buffer->bucketNext->bucketPrev = buffer->bucketPrev;
  buffer->bucketNext = buffer->bucketPrev = nullptr;
  buffer->bucketId = DbClntPutBuffer::kNoBucket;
}

// Returns the user's buffer for the key with its mutex locked, or null when there is none that can
// take the row. Entered with the stripe lock held. A buffer that has to go first is flushed here,
// which may let go of that lock for a while, so what was read from the index before is no longer
// certain.
DbClntPutBuffer *TablePuts::SearchPutBuffer(FennClient *client, std::string_view key,
                                            uint64_t rowSize, uint32_t uid, bool *mustWait) {
  const SlowWatch watch;
  const ShownKey shown(key);
  TESK_TRACE(Client, Debug, " -- Enter SearchPutBuffer -- table: %s key: %s", table_->pathText(),
             shown.text);
  DbClntPutBuffer *buffer = Lookup(key, uid);
  if (buffer == nullptr) {
    TESK_TRACE(Client, Debug, "SearchPutBuffer: Table: %s, key: %s not found", table_->pathText(),
               shown.text);
  } else {
    TESK_TRACE(Client, Debug, "SearchPutBuffer: Table: %s, key: %s found", table_->pathText(),
               shown.text);
    TESK_TRACE(Client, Debug, "SearchPutBuffer: pbuf %p user: %d, Thread User: %d",
               static_cast<void *>(buffer), (int)buffer->uid, (int)uid);
    buffer->mutex.lock();
    // On a stream table a feed's row never joins the buffer of a key
    // without a feed (whose range holds it): that buffer has no place in
    // the feed's flush order. It goes, and the row gets a buffer of its
    // feed.
    const bool otherFeed = !buffer->isFlushed && buffer->isStream &&
                           FeedPrefixOfKey(key) != std::string_view(FeedPrefixOf(*buffer));
    // A flushed buffer can still be in the index while its hand-over waits for its feed; it takes
    // no more rows.
    if (buffer->isFlushed) {
      buffer->mutex.unlock();
      buffer = nullptr;
    } else if (otherFeed || buffer->ShouldFlush(rowSize)) {
      TESK_TRACE(Client, Debug, "SearchPutBuffer: Table: %s, key: %s flushed", table_->pathText(),
                 shown.text);
      // With wait set a withheld buffer is not left in the index, where it would block a new one
      // for the same user and range.
      FlushPutBuffer(client, buffer, mustWait, false, true);
      buffer->mutex.unlock();
      buffer = nullptr;
    } else {
      *mustWait = false;
    }
  }
  TESK_TRACE(Client, Debug, " -- Exit SearchPutBuffer -- table: %s, key: %s, pbuf = %p, wait=%lld",
             table_->pathText(), shown.text, static_cast<void *>(buffer), (long long)*mustWait);
  TESK_SLOW_PUT_TRACE(
      watch, key,
      "SearchPutBuffer for table %s with fid %llu.%llu.%llu tablet %llu.%llu.%llu took %lld ms",
      "SearchPutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
  return buffer;
}

void TablePuts::CheckMemoryLimit(FennClient *client, bool *mustWait) {
  const SlowWatch watch;
  TESK_TRACE(Client, Debug, " -- Enter CheckMemoryLimit -- table: %s", table_->pathText());
  FlushLargestBuffer(client, mustWait);
  const long long taken = watch.Slow();
  if (taken >= 0) {
    TESK_TRACE(Client, Error, "CheckMemoryLimits for table %s took %lld ms", table_->pathText(),
               taken);
  }
  TESK_TRACE(Client, Debug, " -- Exit CheckMemoryLimit -- table: %s", table_->pathText());
}

// Hands over at most one buffer per call, and only while the buffered bytes are above the
// threshold. It takes the head of the highest bucket in use, so sizes within one bucket are not
// told apart.
void TablePuts::FlushLargestBuffer(FennClient *client, bool *mustWait) {
  if (bufferedPutBytes_ <= Settings().putBufferThresholdBytes) return;
  // The largest buffer its feed lets go now; those held back return to
  // their buckets afterwards.
  std::vector<DbClntPutBuffer *> heldBack;
  for (;;) {
    DbClntPutBuffer *largest = nullptr;
    for (int bucket = kBuckets - 1; bucket >= 0 && largest == nullptr; --bucket) {
      largest = buckets_[bucket];
    }
    if (largest == nullptr) break;
    std::lock_guard<std::mutex> lock(largest->mutex);
    // Out of its bucket before the attempt, so a withheld buffer is not picked again on the next
    // turn; the loop thus ends when the buckets are empty.
    RemoveFromSizeBucket(largest);
    TESK_TRACE(Client, Debug, "CheckMemoryLimits for table %s, Flushing PutBuffer %p size = %lld",
               table_->pathText(), static_cast<void *>(largest), (long long)largest->bytesUsed);
    // Without wait the stripe lock is held throughout, so no other thread can hand over the
    // buffers in heldBack before they return to their buckets.
    FlushPutBuffer(client, largest, mustWait, false, false);
    if (largest->isFlushed) break;
    heldBack.push_back(largest);
  }
  for (DbClntPutBuffer *buffer : heldBack) {
    std::lock_guard<std::mutex> lock(buffer->mutex);
    InsertSizeBucket(buffer, 0);
  }
}

// Builds a buffer that no other thread can reach yet. GetPutBuffer calls it without the stripe
// lock, so adding credentials and looking up the tablet do not hold up other threads. On failure
// the buffer is discarded, null is returned and the code is in *error.
DbClntPutBuffer *TablePuts::CreatePutBuffer(FennClient *client, std::string_view key,
                                            int *error) {
  const SlowWatch watch;
  TESK_TRACE(Client, Debug, " -- Enter CreatePutBuffer with key -- table: %s", table_->pathText());
  DbClntPutBuffer *buffer = DbClntPutBuffer::Alloc();
  buffer->puts = this;
  buffer->tableFid = fid_;
  buffer->client = client;
  buffer->isStream = table_->info().Flags().isStream;
  *error = client->AddCredentials(&buffer->creds, nullptr, nullptr, nullptr);
  if (*error != 0) {
    TESK_TRACE(Client, Error, " CreatePutBuffer: table: %s, failed to add credentials, rc %lld",
               table_->pathText(), (long long)*error);
  } else {
    *error = TabletCache::GetTablet(table_, client, key, &buffer->tablet, false);
    if (*error != 0) {
      TESK_TRACE(Client, Error,
                 " CreatePutBuffer: table: %s, %llu.%llu.%llu failed to get tablet entry rc %lld",
                 table_->pathText(), (unsigned long long)fid_.cid, (unsigned long long)fid_.cinum,
                 (unsigned long long)fid_.uniq, (long long)*error);
    }
  }
  if (*error != 0) {
    buffer->Discard();
    return nullptr;
  }
  NarrowToFeed(key, buffer->isStream, buffer);
  buffer->ctime = PutClockSeconds();
  TESK_SLOW_PUT_TRACE(
      watch, key,
      "CreatePutBuffer for table %s with fid%llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
      "CreatePutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
  TESK_TRACE(Client, Debug, " -- Exit CreatePutBuffer with key -- table: %s buf %p",
             table_->pathText(), static_cast<void *>(buffer));
  return buffer;
}

// Returns a buffer with its mutex held and rowSize already counted; the caller adds the row and
// unlocks. On null, *error is set and no buffer mutex is held. With lockHeld the caller's stripe
// lock is held again on return, but it is let go on the way whenever the first search finds no
// buffer.
DbClntPutBuffer *TablePuts::GetPutBuffer(FennClient *client, std::string_view key,
                                         uint64_t rowSize, bool lockHeld, bool mayWait,
                                         FlushWaiter *waiter, FlushSet *set, int *error) {
  *error = 0;
  const SlowWatch watch;
  const uint32_t uid = ThreadUid(client);
  TESK_TRACE(Client, Debug, " -- Enter GetPutBuffer -- table: %s, key %s", table_->pathText(),
             ShownKey(key).text);
  if (!lockHeld) stripe_.mutex.lock();
  bool mustWait = false;
  DbClntPutBuffer *buffer = SearchPutBuffer(client, key, rowSize, uid, &mustWait);
  if (buffer == nullptr) {
    CheckMemoryLimit(client, &mustWait);
    const uint64_t threshold = Settings().putBufferThresholdBytes;
    // A thread that needs a new buffer waits until flushes bring the in-flight bytes down to the
    // threshold. The second test ends the wait when nothing is in flight, as nothing would then
    // lower the count or signal.
    if (flushedPutBytes_ > threshold && putBuffersInFlight_ > 0) {
      const SlowWatch waited;
      TESK_TRACE(Client, Debug,
                 "START flushing table %s, bytes = %llu, limit = %llu, buffers = %lld",
                 table_->pathText(), (unsigned long long)flushedPutBytes_,
                 (unsigned long long)threshold, (long long)putBuffersInFlight_);
      ++putBufferWaiters_;
      WaitLocked(putCond_, stripe_.mutex, [&] {
        return flushedPutBytes_ <= threshold || putBuffersInFlight_ <= 0;
      });
      --putBufferWaiters_;
      TESK_TRACE(Client, Debug,
                 "DONE flushing table %s, bytes = %llu, limit = %llu, buffers = %lld",
                 table_->pathText(), (unsigned long long)flushedPutBytes_,
                 (unsigned long long)threshold, (long long)putBuffersInFlight_);
      TESK_SLOW_PUT_TRACE(
          waited, key,
          "Waiting for flushedPutBytes to go below PUT_BUFFER_MEMORY_THRESHOLD for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
          "GetPutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
    }
    stripe_.mutex.unlock();
    // The backlog is waited out without the stripe lock, because MarkPutBufferClean needs it to
    // finish buffers.
    if (mayWait && mustWait) {
      const SlowWatch waited;
      TESK_TRACE(Client, Debug,
                 "Table %s, Waiting for background threads. Too many pending requests.",
                 table_->pathText());
      FlushQueue::Instance().WaitWhileBacklogged();
      TESK_TRACE(Client, Debug, "Table %s, Done waiting for background threads.",
                 table_->pathText());
      TESK_SLOW_PUT_TRACE(
          waited, key,
          "Waiting for background threads for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
          "GetPutBuffer for table %s with fid %llu.%llu.%llu took %lld ms");
    }
    DbClntPutBuffer *created = CreatePutBuffer(client, key, error);
    if (created != nullptr) created->uid = uid;
    stripe_.mutex.lock();
    if (created == nullptr) {
      TESK_TRACE(Client, Error, "Failed to create put buffer -- table: %s, key %s",
                 table_->pathText(), ShownKey(key).text);
      if (!lockHeld) stripe_.mutex.unlock();
      return nullptr;
    }
    // Another thread of the same user may have inserted a buffer while the lock was let go.
    // Without this second search the new one would be refused its place and force that buffer out
    // early.
    buffer = SearchPutBuffer(client, key, rowSize, uid, &mustWait);
    if (buffer != nullptr) {
      TESK_TRACE(Client, Debug, "Removing old putbuf for table %s: row %s", table_->pathText(),
                 ShownKey(key).text);
      // The found buffer's mutex is held: the unused one goes without its own.
      created->Discard();
    } else {
      buffer = created;
      TESK_TRACE(Client, Debug, "Inserting to putbufMap for table %s: startKey %s, endKey %s",
                 table_->pathText(), ShownKey(buffer->startKey).text,
                 ShownKey(buffer->endKey).text);
      // Nobody reaches the new buffer before it is in the index: its mutex
      // is taken once it is, never held while older buffers are flushed
      // (their hand-over may let go of the stripe lock and take it again).
      buffer->valid = true;
      // A refusal means overlapping ranges with other bounds, or a buffer of the same user.
      // FlushRangeBuffers hands those over and deletes the emptied ranges; the second insertion is
      // made inside the check and has to succeed.
      if (InsertKeyRange(buffer) != 0) {
        FlushRangeBuffers(client, buffer->startKey, buffer->endKey);
        TESK_CHECK(InsertKeyRange(buffer) == 0);
      }
      buffer->mutex.lock();
      GetController(buffer);
      LinkToClient(buffer);
    }
  }
  // The bucket and the byte count run ahead by rowSize before the row is in. PutRow and PutRowMut
  // add rows of that size before they unlock the buffer, which brings the books back in line.
  InsertSizeBucket(buffer, rowSize);
  bufferedPutBytes_ += rowSize;
  if (set != nullptr) {
    // A buffer joins the set once, however many rows of the call it takes: three rows in one
    // buffer raise the waiter's count by 1, and MarkPutBufferClean lowers it by 1.
    // FlushSpecificPutBuffers drops the reference.
    bool member = false;
    for (DbClntPutBuffer *b : set->buffers) member = member || b == buffer;
    if (!member) {
      set->buffers.push_back(buffer);
      buffer->ref.fetch_add(1);
      if (waiter != nullptr) {
        ++waiter->count;
        buffer->flushWaiters.push_back(waiter);
      }
    }
  }
  if (!lockHeld) stripe_.mutex.unlock();
  TESK_SLOW_PUT_TRACE(
      watch, key,
      "GetPutBuffer for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
      "GetPutBuffer for table %s with fid %llu.%llu.%llutook %lld ms");
  TESK_TRACE(Client, Debug, " -- Exit GetPutBuffer -- table: %s, key %s", table_->pathText(),
             ShownKey(key).text);
  return buffer;
}

// Puts one row into its buffer, or refuses it before any buffer is looked up when it is too large
// or an earlier background flush failed. A size equal to kMaxRowSize is already too large.
int TablePuts::PutRow(FennClient *client, ApiCommonPut *put, uint64_t rowSize, bool lockHeld,
                      FlushWaiter *waiter, FlushSet *set, bool mayWait) {
  TESK_TRACE(Client, Debug, " -- Enter PutRow -- table: %s, rowSize = %llu", table_->pathText(),
             (unsigned long long)rowSize);
  const std::string_view key = KeyOf(put);
  const SlowWatch watch;
  int result = 0;
  if (rowSize >= kMaxRowSize) {
    TESK_TRACE(
        Client, Error, "Skipping a large row for table %s, key = %s, size = %lu, limit = %lld",
        table_->pathText(), ShownKey(key).text, (unsigned long)rowSize, (long long)kMaxRowSize);
    result = kTooLarge;
  } else if (table_->CheckBackgroundError() != 0) {
    result = kEarlierFlushFailed;
  } else if (DbClntPutBuffer *buffer =
                 GetPutBuffer(client, key, rowSize, lockHeld, mayWait, waiter, set, &result)) {
    // The stripe lock may be free by now. The buffer's mutex alone keeps a flush from starting in
    // the middle of the row, since FlushPutBuffer is entered with it held.
    buffer->AddRow(put, rowSize);
    buffer->mutex.unlock();
  }
  TESK_TRACE(Client, Debug, " -- Exit PutRow -- table: %s, rowSize = %llu, err = %lld",
             table_->pathText(), (unsigned long long)rowSize, (long long)result);
  if (result == 0) {
    TESK_SLOW_PUT_TRACE(
        watch, key,
        "PutRow for table %s with fid %llu.%llu.%llu tablet %llu.%llu.%llu took %lld ms",
        "PutRow for table %s with fid %llu.%llu.%llu took %lld ms");
  }
  return result;
}

// Puts several rows into the one buffer found for the key, in queue order, emptying both queues.
// totalSize must be the sum of the sizes, because GetPutBuffer counts it in full beforehand. On
// failure the queues stay as they were, and the code from GetPutBuffer appears only in the trace,
// with kNoBuffer returned.
int TablePuts::PutRowMut(FennClient *client, std::string_view key,
                         std::deque<ApiCommonPut *> *puts, std::deque<uint64_t> *sizes,
                         FlushWaiter *waiter, FlushSet *set, uint64_t totalSize) {
  TESK_TRACE(Client, Debug, " -- Enter PutRowMut -- table: %s, key :%s numElem = %lld, tot=%lld",
             table_->pathText(), ShownKey(key).text, (long long)puts->size(),
             (long long)totalSize);
  int result = 0;
  if (table_->CheckBackgroundError() != 0) {
    result = kEarlierFlushFailed;
  } else if (DbClntPutBuffer *buffer =
                 GetPutBuffer(client, key, totalSize, false, true, waiter, set, &result)) {
    TESK_TRACE(Client, Debug, "PutRowMut: Tab: %s, key: %s found %p", table_->pathText(),
               ShownKey(key).text, static_cast<void *>(buffer));
    // Holds because SearchPutBuffer turns down flushed buffers under the mutex, and a new buffer
    // is locked before the stripe lock is let go.
    TESK_CHECK_TEXT(!buffer->isFlushed, "!pbuf->isFlushed()");
    TESK_CHECK(puts->size() == sizes->size());
    while (!puts->empty()) {
      buffer->AddRow(puts->front(), sizes->front());
      puts->pop_front();
      sizes->pop_front();
    }
    buffer->mutex.unlock();
  } else {
    TESK_TRACE(Client, Debug, " -- Error PutRowMut -- table: %s, totalBytes=%lld err=%lld",
               table_->pathText(), (long long)totalSize, (long long)result);
    result = kNoBuffer;
  }
  TESK_TRACE(Client, Debug, " -- Exit PutRowMut -- table: %s, totalBytes=%lld err=%lld",
             table_->pathText(), (long long)totalSize, (long long)result);
  return result;
}

}  // namespace tesk
