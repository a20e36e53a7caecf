#include "testcluster/stream_feeds.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tesk {
namespace testcluster {

namespace {

// The message count as a row key carries it after the sequence: 7-bit
// groups from the lowest, bit 7 set while more follow, each byte as two
// characters '0' + low nibble, '0' + high nibble.
std::string CountSlot(int64_t count) {
  std::string text;
  uint64_t rest = static_cast<uint64_t>(count);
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

void StreamFeeds::AddTablet(const SimFeedTablet &tablet) {
  std::lock_guard<std::mutex> lock(mutex_);
  tablets_.push_back(tablet);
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
  return tabletSource_ && tabletSource_(cid, cinum, uniq, out);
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

int64_t StreamFeeds::NextProducerId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextProducerId_++;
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
  std::lock_guard<std::mutex> lock(mutex_);
  expiredProducers_.insert(producerId);
}

int32_t StreamFeeds::TakeMessageRow(const SimFeedTablet &where, const SimMessageRow &row,
                                    int64_t *firstOffset) {
  constexpr int32_t kProducerExpired = 127;
  constexpr int32_t kBeforeWindow = 17;
  std::lock_guard<std::mutex> lock(mutex_);
  const SimMessageFields &fields = row.fields;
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
    if (newest != feed.newestSeq.end() && fields.seq <= newest->second - producerWindow_) {
      return kBeforeWindow;  // forgotten: it may have been taken
    }
  }
  SimFeedTablet *tablet = nullptr;
  for (SimFeedTablet &t : tablets_) {
    if (t.cid == where.cid && t.cinum == where.cinum && t.uniq == where.uniq) tablet = &t;
  }
  if (tablet == nullptr) {
    tablets_.push_back(where);
    tablet = &tablets_.back();
    tablet->rows.clear();
    tablet->table = row.table;
  }
  char sequence[17];
  std::snprintf(sequence, sizeof sequence, "%016llx",
                static_cast<unsigned long long>(feed.nextOffset));
  SimFeedRow stored;
  stored.key = row.feed + sequence + (row.countSlot ? CountSlot(fields.count) : "");
  stored.families.emplace_back(row.familyId, row.document);
  stored.time = row.time;
  stored.firstOffset = feed.nextOffset;
  stored.count = fields.count;
  tablet->rows.push_back(std::move(stored));
  *firstOffset = feed.nextOffset;
  if (fields.hasProducer) {
    // Only the window's sequences are remembered.
    feed.taken[{fields.producerId, fields.seq}] = feed.nextOffset;
    int64_t &newest = feed.newestSeq.emplace(fields.producerId, fields.seq).first->second;
    if (fields.seq > newest) newest = fields.seq;
    feed.taken.erase(feed.taken.lower_bound({fields.producerId, INT64_MIN}),
                     feed.taken.upper_bound({fields.producerId, newest - producerWindow_}));
  }
  feed.nextOffset += fields.count;
  if (fields.hasProducer && fields.expiresProducer) expiredProducers_.insert(fields.producerId);
  const FeedName name{row.table, row.feed};
  for (auto &[listener, idle] : idle_) {
    if (idle.erase(name) != 0) activations_[listener].insert(name);
  }
  return 0;
}

std::vector<SimFeedRow> StreamFeeds::Rows(const SimFid &table, const std::string &from,
                                          const std::string &to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RowsLocked(table, from, to);
}

std::vector<SimFeedRow> StreamFeeds::RowsLocked(const SimFid &table, const std::string &from,
                                                const std::string &to) const {
  std::vector<SimFeedRow> rows;
  for (const SimFeedTablet &t : tablets_) {
    if (!(t.table == table)) continue;
    for (const SimFeedRow &row : t.rows) {
      if (row.key >= from && (to.empty() || row.key < to)) rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const SimFeedRow &a, const SimFeedRow &b) { return a.key < b.key; });
  return rows;
}

std::vector<SimFeedRow> StreamFeeds::FetchFeed(const std::string &listener, const SimFid &table,
                                               const std::string &feed, const std::string &from,
                                               const std::string &to) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimFeedRow> rows = RowsLocked(table, from, to);
  if (rows.empty()) {
    idle_[listener].insert({table, feed});
  } else {
    auto it = idle_.find(listener);
    if (it != idle_.end()) it->second.erase({table, feed});
  }
  return rows;
}

uint64_t StreamFeeds::BeginPrimaryFetch(const std::string &listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++primaryFetches_[listener];
}

bool StreamFeeds::PrimaryFetchSuperseded(const std::string &listener, uint64_t fetch) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = primaryFetches_.find(listener);
  return it != primaryFetches_.end() && it->second != fetch;
}

std::vector<std::pair<SimFid, std::string>> StreamFeeds::TakeActivations(
    const std::string &listener, uint64_t fetch) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<SimFid, std::string>> taken;
  auto newest = primaryFetches_.find(listener);
  if (newest == primaryFetches_.end() || newest->second != fetch) return taken;
  auto it = activations_.find(listener);
  if (it == activations_.end()) return taken;
  taken.assign(it->second.begin(), it->second.end());
  activations_.erase(it);
  return taken;
}

}  // namespace testcluster
}  // namespace tesk
