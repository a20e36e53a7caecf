/*
 * Keeps message rows in memory under one mutex, appends new ones to their feeds and notes which
 * listeners should hear of them. An append first looks for a resend, then gives the row the feed's
 * next offset, builds its key from that, stores and indexes it, and turns listeners' idle marks
 * into activations. Fetches read through the index, so they see a table's rows in key order across
 * tablets, and an empty fetch leaves the idle mark that a later append uses. Methods that save to
 * the store open a change before locking.
 */
#include "testcluster/stream_feeds.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "testcluster/server_errors.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

namespace {

// The message count as a row key carries it after the sequence: 7-bit
// groups from the lowest, bit 7 set while more follow, each byte as two
// characters '0' + low nibble, '0' + high nibble.
std::string CountSlot(int64_t count) {
  std::string text;
  uint64_t rest = static_cast<uint64_t>(count);
  // Runs at least once, so a count of 0 still gives "00". 300 becomes the bytes 0xac and 0x02,
  // written "<:20": nibbles above 9 land on the characters after '9'.
  do {
    uint8_t byte = rest & 0x7f;
    rest >>= 7;
    if (rest != 0) byte |= 0x80;
    text += static_cast<char>('0' + (byte & 0x0f));
    text += static_cast<char>('0' + (byte >> 4));
  } while (rest != 0);
  return text;
}

}  // namespace

// The caller holds the lock and has already added the row. Positions are indexed, not pointers,
// because the vectors may move their elements as they grow.
void StreamFeeds::IndexRow(size_t tablet, size_t row) {
  const SimFeedTablet &t = tablets_[tablet];
  rowIndex_.emplace(std::make_pair(t.table, t.rows[row].key), std::make_pair(tablet, row));
}

void StreamFeeds::AddTablet(const SimFeedTablet &tablet) {
  std::lock_guard<std::mutex> lock(mutex_);
  tablets_.push_back(tablet);
  for (size_t row = 0; row < tablet.rows.size(); ++row) IndexRow(tablets_.size() - 1, row);
}

bool StreamFeeds::Find(uint32_t cid, uint32_t cinum, uint32_t uniq, SimFeedTablet *out) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SimFeedTablet &t : tablets_) {
      if (t.cid == cid && t.cinum == cinum && t.uniq == uniq) {
        *out = t;
        return true;
      }
    }
  }
  // Asked only when no tablet here has the id, and after the block above has released the lock.
  return tabletSource_ && tabletSource_(cid, cinum, uniq, out);
}

bool StreamFeeds::FindWithoutMessageRows(uint32_t cid, uint32_t cinum, uint32_t uniq,
                                         SimFeedTablet *out) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SimFeedTablet &t : tablets_) {
      if (t.cid != cid || t.cinum != cinum || t.uniq != uniq) continue;
      // A set table marks a tablet of message rows. This false is final: the source is not asked,
      // since it could know the same id and hide that rows are held here.
      if (!(t.table == SimFid())) return false;
      *out = t;
      return true;
    }
  }
  // The source's tablets carry no rows.
  return tabletSource_ && tabletSource_(cid, cinum, uniq, out) && out->table == SimFid();
}

void StreamFeeds::EncryptFetches(const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetchKey_ = key;
}

std::string StreamFeeds::fetchKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetchKey_;
}

void StreamFeeds::SkewFetchLength(int32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetchLengthSkew_ = bytes;
}

int32_t StreamFeeds::fetchLengthSkew() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetchLengthSkew_;
}

void StreamFeeds::CountSlotKeys(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  countSlotKeys_ = on;
}

bool StreamFeeds::countSlotKeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return countSlotKeys_;
}

int64_t StreamFeeds::NextProducerId() {
  // Locals are destroyed in reverse order, so the mutex is released before the change ends.
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t id = nextProducerId_++;
  SaveNextProducerIdLocked();
  return id;
}

void StreamFeeds::SetProducerWindow(int32_t window) {
  std::lock_guard<std::mutex> lock(mutex_);
  producerWindow_ = window;
}

int32_t StreamFeeds::producerWindow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return producerWindow_;
}

void StreamFeeds::ExpireProducer(int64_t producerId) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // The set goes by id alone, so the expiry holds in every feed, while windows are kept per feed.
  expiredProducers_.insert(producerId);
  SaveExpiredLocked(producerId);
}

void StreamFeeds::NoteTakenLocked(FeedState *feed, const SimMessageFields &fields,
                                  int64_t firstOffset) {
  if (fields.hasProducer) {
    // Only the window's sequences are remembered.
    feed->taken[{fields.producerId, fields.seq}] = firstOffset;
    // The emplace leaves an existing entry alone, so a late sequence inside the window does not
    // lower the newest.
    int64_t &newest = feed->newestSeq.emplace(fields.producerId, fields.seq).first->second;
    if (fields.seq > newest) newest = fields.seq;
    // With window 8 and newest 20, sequences up to and including 12 are dropped and 13 to 20 stay.
    // The bound must match the refusal test in TakeMessageRow.
    feed->taken.erase(feed->taken.lower_bound({fields.producerId, INT64_MIN}),
                      feed->taken.upper_bound({fields.producerId, newest - producerWindow_}));
  }
  // Also done for rows without a producer: 3 messages at offset 10 make the next offset 13.
  feed->nextOffset = firstOffset + fields.count;
}

int32_t StreamFeeds::TakeMessageRow(const SimFeedTablet &where, SimMessageRow row,
                                    int64_t *firstOffset) {
  constexpr int32_t kProducerExpired = 127;
  constexpr int32_t kBeforeWindow = kExists;
  SimStore::Change change(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  const SimMessageFields &fields = row.fields;
  // Tested before the feed's state is fetched, as the lookup below creates a missing one. Even a
  // resend of a stored row is refused once its id has expired.
  if (fields.hasProducer && expiredProducers_.count(fields.producerId) != 0) {
    return kProducerExpired;
  }
  FeedState &feed = feedStates_[{row.table, row.feed}];
  if (fields.hasProducer) {
    auto taken = feed.taken.find({fields.producerId, fields.seq});
    if (taken != feed.taken.end()) {
      *firstOffset = taken->second;
      return 0;
    }
    auto newest = feed.newestSeq.find(fields.producerId);
    // With window 8 and newest 20, sequence 12 is refused, while 15, if not yet taken, is still
    // accepted late.
    if (newest != feed.newestSeq.end() && fields.seq <= newest->second - producerWindow_) {
      return kBeforeWindow;  // forgotten: it may have been taken
    }
  }
  SimFeedTablet *tablet = nullptr;
  size_t tabletIndex = 0;
  for (size_t i = 0; i < tablets_.size(); ++i) {
    const SimFeedTablet &t = tablets_[i];
    if (t.cid == where.cid && t.cinum == where.cinum && t.uniq == where.uniq) {
      tablet = &tablets_[i];
      tabletIndex = i;
    }
  }
  const bool newTablet = tablet == nullptr;
  if (newTablet) {
    tablets_.push_back(where);
    // Taken after the push_back, which may move the tablets.
    tablet = &tablets_.back();
    tabletIndex = tablets_.size() - 1;
    // Rows copied along from the caller's tablet would have no index entries.
    tablet->rows.clear();
    tablet->table = row.table;
  }
  char sequence[17];
  // Sixteen zero-padded hex digits make the text order of keys follow the offsets: 300 gives
  // 000000000000012c.
  std::snprintf(sequence, sizeof sequence, "%016llx",
                static_cast<unsigned long long>(feed.nextOffset));
  SimFeedRow stored;
  stored.key = row.feed + sequence + (row.countSlot ? CountSlot(fields.count) : "");
  // The document now lives in the stored row; the other members of the message are still read
  // below.
  stored.families.emplace_back(row.familyId, std::move(row.document));
  stored.time = row.time;
  stored.firstOffset = feed.nextOffset;
  stored.count = fields.count;
  tablet->rows.push_back(std::move(stored));
  IndexRow(tabletIndex, tablet->rows.size() - 1);
  *firstOffset = feed.nextOffset;
  // This advances the next offset, so the key and the first offset must be set before it.
  NoteTakenLocked(&feed, fields, feed.nextOffset);
  SaveMessageRowLocked(*tablet, newTablet, tablet->rows.back(), row);
  // The row carrying the mark is itself stored; only later ones are refused.
  if (fields.hasProducer && fields.expiresProducer) {
    expiredProducers_.insert(fields.producerId);
    SaveExpiredLocked(fields.producerId);
  }
  const FeedName name{row.table, row.feed};
  for (auto &[listener, idle] : idle_) {
    // Erasing the mark means further rows add nothing until another empty fetch marks the feed
    // idle again.
    if (idle.erase(name) != 0) activations_[listener].insert(name);
  }
  return 0;
}

std::vector<SimFeedRow> StreamFeeds::Rows(const SimFid &table, const std::string &from,
                                          const std::string &to) const {
  std::vector<SimFeedRow> rows;
  VisitRows(table, from, to, [&rows](const SimFeedRow &row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

void StreamFeeds::VisitRows(const SimFid &table, const std::string &from, const std::string &to,
                            const RowVisitor &take) const {
  // The visitor runs with the mutex held, so it must not call back into methods that lock it.
  std::lock_guard<std::mutex> lock(mutex_);
  VisitRowsLocked(table, from, to, take);
}

bool StreamFeeds::VisitRowsLocked(const SimFid &table, const std::string &from,
                                  const std::string &to, const RowVisitor &take) const {
  bool any = false;
  for (auto it = rowIndex_.lower_bound({table, from});
       it != rowIndex_.end() && it->first.first == table; ++it) {
    if (!to.empty() && !(it->first.second < to)) break;
    // Set before the visitor answers, so a row it declines still counts as found.
    any = true;
    const auto [tablet, row] = it->second;
    if (!take(tablets_[tablet].rows[row])) break;
  }
  return any;
}

bool StreamFeeds::FetchFeed(const std::string &listener, const SimFid &table,
                            const std::string &feed, const std::string &from,
                            const std::string &to, const RowVisitor &take) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looking and marking idle share one lock, so no row can arrive between them unnoticed.
  const bool any = VisitRowsLocked(table, from, to, take);
  if (!any) {
    idle_[listener].insert({table, feed});
  } else {
    auto it = idle_.find(listener);
    if (it != idle_.end()) it->second.erase({table, feed});
  }
  return any;
}

uint64_t StreamFeeds::BeginPrimaryFetch(const std::string &listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new listener's entry starts at 0, so its first fetch is number 1.
  return ++primaryFetches_[listener];
}

bool StreamFeeds::PrimaryFetchSuperseded(const std::string &listener, uint64_t fetch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = primaryFetches_.find(listener);
  // A listener with no recorded fetch counts as not superseded.
  return it != primaryFetches_.end() && it->second != fetch;
}

std::vector<std::pair<SimFid, std::string>> StreamFeeds::TakeActivations(
    const std::string &listener, uint64_t fetch) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<SimFid, std::string>> taken;
  auto newest = primaryFetches_.find(listener);
  // A superseded fetch leaves the activations in place for the newest one to take.
  if (newest == primaryFetches_.end() || newest->second != fetch) return taken;
  auto it = activations_.find(listener);
  if (it == activations_.end()) return taken;
  taken.assign(it->second.begin(), it->second.end());
  activations_.erase(it);
  return taken;
}

void StreamFeeds::ForgetIdleFeeds() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &[listener, idle] : idle_) {
    // Sets can be empty here, because erasing a feed's mark keeps the listener's entry. Listeners
    // must be collected before the maps are cleared.
    if (!idle.empty()) forgotten_.insert(listener);
  }
  for (const auto &[listener, pending] : activations_) {
    // Activations not yet taken are lost too, so their listeners need telling as well.
    if (!pending.empty()) forgotten_.insert(listener);
  }
  idle_.clear();
  activations_.clear();
}

bool StreamFeeds::TakeForgotten(const std::string &listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The erase both answers and resets, so a second call gives false until feeds are forgotten
  // again.
  return forgotten_.erase(listener) != 0;
}

}  // namespace testcluster
}  // namespace tesk
