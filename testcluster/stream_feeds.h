// The streams of the simulated cluster: feeds kept as tablets of a
// stream's table, each a key range with its rows (a key and family
// payloads, kept opaque) and the statistics its stream server reports.
// The one store of message rows: the table server puts them here, the
// stream server fetches them from here. On a data folder the message rows,
// the feeds' next offsets, the producers' windows and expiries and the
// next producer id are kept (stream_feeds_persist.cpp); what listeners
// left idle is not, as a restarted server forgets it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

struct SimFeedRow {
  std::string key;
  // id, payload; a message row's document as fetches and scans serve it
  // (its row time in its header), so that it is encoded once.
  std::vector<std::pair<int32_t, std::string>> families;
  int64_t time = 0;  // the row time of a message row, ms
  // A message row put through the table server: its first offset and
  // message count (-1 and 0 for rows a test set up by hand).
  int64_t firstOffset = -1;
  int64_t count = 0;
};

// What the server reads of a message row's document.
struct SimMessageFields {
  int64_t count = -1;  // messages in the row; -1: not given
  bool hasProducer = false;
  int64_t producerId = 0;
  int64_t seq = 0;  // the batch's sequence of that producer
  bool expiresProducer = false;
};

// A message row as the table server takes it from a put.
struct SimMessageRow {
  SimFid table;      // the stream table
  std::string feed;  // the row key up to its sequence
  bool countSlot = false;
  int32_t familyId = 0;
  std::string document;
  SimMessageFields fields;
  int64_t time = 0;
};

struct SimFeedTablet {
  SimFid table;  // the stream table (set for tablets of message rows)
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
  std::string startKey;
  std::string endKey;  // empty: open to the end
  std::vector<SimFeedRow> rows;
  // The statistics of the tablet's part of a range (none when !hasStats);
  // over message rows put through the table server they are those rows'
  // (rows, messages, first and last offset, oldest and newest row time).
  bool hasStats = true;
  int64_t counter1 = 0;
  int64_t counter2 = 0;
  int64_t firstValue = 0;
  int64_t lastValue = 0;
  bool hasTimeRange = false;
  int64_t minTime = 0;
  int64_t maxTime = 0;
};

class SimStore;

class StreamFeeds {
 public:
  // Keeps the message rows in `store` and loads those it holds (before
  // the servers start); rows of a stream table that `kept` says is gone
  // go.
  void Persist(SimStore *store, const std::function<bool(const SimFid &table)> &kept);
  void AddTablet(const SimFeedTablet &tablet);
  // Where tablets without rows here are found (the stream tables' tablets
  // of the table model); called without this store's lock.
  using TabletSource =
      std::function<bool(uint32_t cid, uint32_t cinum, uint32_t uniq, SimFeedTablet *out)>;
  void SetTabletSource(TabletSource source) { tabletSource_ = std::move(source); }
  // The tablet with that file id; false when there is none.
  bool Find(uint32_t cid, uint32_t cinum, uint32_t uniq, SimFeedTablet *out) const;
  // As Find, for a tablet that took no message rows (laid out by hand, or
  // a stream tablet nothing was put to yet): false, copying nothing, for a
  // tablet of message rows.
  bool FindWithoutMessageRows(uint32_t cid, uint32_t cinum, uint32_t uniq,
                              SimFeedTablet *out) const;
  // Message fetches answer with their row data sealed with this key.
  void EncryptFetches(const std::string &key);
  std::string fetchKey() const;
  // Announce this many bytes more than the rows hold (a broken reply).
  void SkewFetchLength(int32_t bytes);
  int32_t fetchLengthSkew() const;
  // Feed row keys of this cluster carry the message-count slot: every put
  // to a stream table says so.
  void CountSlotKeys(bool on);
  bool countSlotKeys() const;
  // A new producer id; its window (the sequences the server remembers to
  // take a resent batch once) is producerWindow().
  int64_t NextProducerId();
  void SetProducerWindow(int32_t window);
  int32_t producerWindow() const;
  // Rows of an expired producer id are refused with 127.
  void ExpireProducer(int64_t producerId);

  // Appends `row` to the rows of the tablet with `where`'s file id (made
  // with `where`'s range when new), its key's sequence the feed's next
  // offset and its count slot (when it has one) the message count. 0 with
  // the row's first offset: an earlier one, and nothing stored, when the
  // row's producer id and sequence were taken already within the id's
  // window; 17 for a sequence older than the window; 127 when the row's
  // producer id has expired. A row with the expiry mark expires its id.
  int32_t TakeMessageRow(const SimFeedTablet &where, SimMessageRow row, int64_t *firstOffset);

  // The message rows of stream table `table` whose keys lie in [from, to)
  // (an empty `to`: no end), in key order, whatever tablet took them.
  std::vector<SimFeedRow> Rows(const SimFid &table, const std::string &from,
                               const std::string &to) const;
  // The same rows handed to `take` in key order, under this store's lock,
  // until it answers false.
  using RowVisitor = std::function<bool(const SimFeedRow &row)>;
  void VisitRows(const SimFid &table, const std::string &from, const std::string &to,
                 const RowVisitor &take) const;

  // A listener's fetch of feed `feed` (its row keys' bytes up to the
  // sequence): its rows handed to `take` as VisitRows does; false when
  // there were none. A feed found without rows is idle for the listener
  // until a row arrives, which makes it an activation that the listener's
  // next primary fetch hears of.
  bool FetchFeed(const std::string &listener, const SimFid &table, const std::string &feed,
                 const std::string &from, const std::string &to, const RowVisitor &take);
  // A primary fetch of the listener arrives: its number. The listener sends
  // its next primary fetch only once it is done with the last one, so a
  // later one supersedes it (a parked one whose caller has gone away).
  uint64_t BeginPrimaryFetch(const std::string &listener);
  bool PrimaryFetchSuperseded(const std::string &listener, uint64_t fetch) const;
  // The activations for the listener, taken by its primary fetch `fetch`:
  // none for a superseded one, whose answer may reach nobody.
  std::vector<std::pair<SimFid, std::string>> TakeActivations(const std::string &listener,
                                                              uint64_t fetch);
  // The servers forget which feeds their listeners left idle, as a
  // restarted server does: a row put later activates none of them, so each
  // such listener is told, once, to activate all its idle feeds again.
  void ForgetIdleFeeds();
  // Whether the listener's idle feeds were forgotten since it was last
  // told so.
  bool TakeForgotten(const std::string &listener);

 private:
  struct FeedState {
    int64_t nextOffset = 0;
    std::map<std::pair<int64_t, int64_t>, int64_t> taken;  // {id, seq} -> first offset
    std::map<int64_t, int64_t> newestSeq;                   // id -> newest sequence taken
  };

  mutable std::mutex mutex_;
  TabletSource tabletSource_;  // set before the servers start
  // True when some row lay in range.
  bool VisitRowsLocked(const SimFid &table, const std::string &from, const std::string &to,
                       const RowVisitor &take) const;
  void IndexRow(size_t tablet, size_t row);
  // The feed took a row of `fields` at `firstOffset`: its next offset
  // follows the row, and the producer's window notes its sequence.
  void NoteTakenLocked(FeedState *feed, const SimMessageFields &fields, int64_t firstOffset);
  // Writes what TakeMessageRow changed: the row (and its tablet when
  // new), the feed's next offset, the producer's window.
  void SaveMessageRowLocked(const SimFeedTablet &tablet, bool newTablet, const SimFeedRow &row,
                            const SimMessageRow &message);
  void SaveExpiredLocked(int64_t producerId);
  void SaveNextProducerIdLocked();

  std::vector<SimFeedTablet> tablets_;
  // Every row of tablets_ by its table and key: tablet and row index
  // (nothing is removed from either).
  std::multimap<std::pair<SimFid, std::string>, std::pair<size_t, size_t>> rowIndex_;
  std::string fetchKey_;
  int32_t fetchLengthSkew_ = 0;
  bool countSlotKeys_ = false;
  static constexpr int64_t kFirstProducerId = 1000;
  int64_t nextProducerId_ = kFirstProducerId;
  int32_t producerWindow_ = 8;
  std::map<std::pair<SimFid, std::string>, FeedState> feedStates_;  // by table and feed
  std::set<int64_t> expiredProducers_;
  using FeedName = std::pair<SimFid, std::string>;
  std::map<std::string, std::set<FeedName>> idle_;         // by listener
  std::map<std::string, std::set<FeedName>> activations_;  // by listener
  std::map<std::string, uint64_t> primaryFetches_;         // by listener: the newest
  std::set<std::string> forgotten_;                        // listeners to activate all
  SimStore *store_ = nullptr;                              // null: memory only
};

}  // namespace testcluster
}  // namespace tesk
