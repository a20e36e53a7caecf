// The message rows in the store: per tablet that took them one record (its
// file id, range and statistics), per row one record in the order the rows
// were taken (its tablet, feed, key, document as served, time, offsets and
// the producer's id and sequence), the expired producer ids and the next
// producer id. Loading takes the rows again in their order, which gives
// each feed its next offset and each producer its window as they were.
#include <map>

#include "testcluster/sim_store.h"
#include "testcluster/stream_feeds.h"

namespace tesk {
namespace testcluster {

namespace {

// Persist loads the counter under this name and SaveNextProducerIdLocked saves it under it, so a
// changed name would leave a kept store's count behind.
constexpr char kNextProducerId[] = "streams.next_producer_id";

}  // namespace

// Rebuilds the tablets, their rows, the feed states and the expired producers from the store,
// replacing what memory held. `kept` says whether a table still exists; the records of one that
// does not are skipped while loading and deleted afterwards.
void StreamFeeds::Persist(SimStore *store, const std::function<bool(const SimFid &table)> &kept) {
  // Declared ahead of the lock, so it is destroyed after the mutex has been released.
  SimStore::Change change(store);
  std::lock_guard<std::mutex> lock(mutex_);
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS feed_tablets(seq INTEGER PRIMARY KEY, fid BLOB UNIQUE, "
      "tbl BLOB, start_key BLOB, end_key BLOB, has_stats INTEGER, counter1 INTEGER, "
      "counter2 INTEGER, first_value INTEGER, last_value INTEGER, has_time_range INTEGER, "
      "min_time INTEGER, max_time INTEGER)");
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS feed_rows(seq INTEGER PRIMARY KEY, tablet BLOB, feed BLOB, "
      "key BLOB, family INTEGER, document BLOB, time INTEGER, first_offset INTEGER, "
      "count INTEGER, has_producer INTEGER, producer INTEGER, producer_seq INTEGER)");
  store->CreateTable("CREATE TABLE IF NOT EXISTS expired_producers(id INTEGER PRIMARY KEY)");
  // The containers start empty because `tabletOf` remembers positions in `tablets_`, and the rows
  // read below are attached through those positions.
  tablets_.clear();
  rowIndex_.clear();
  feedStates_.clear();
  expiredProducers_.clear();
  std::map<SimFid, bool> tableKept;
  std::map<SimFid, size_t> tabletOf;  // by tablet fid: its index
  store->Each(
      "SELECT fid, tbl, start_key, end_key, has_stats, counter1, counter2, first_value, "
      "last_value, has_time_range, min_time, max_time FROM feed_tablets ORDER BY seq",
      [&](const SimStoreRow &row) {
        SimFeedTablet t;
        // The three parts of the fid are the tablet's identity; SaveMessageRowLocked puts them
        // together again as the key that ties rows to their tablet.
        const SimFid fid = row.Fid(0);
        t.cid = fid.cid;
        t.cinum = fid.cinum;
        t.uniq = fid.uniq;
        t.table = row.Fid(1);
        row.Get(2, &t.startKey);
        row.Get(3, &t.endKey);
        row.Get(4, &t.hasStats);
        row.Get(5, &t.counter1);
        row.Get(6, &t.counter2);
        row.Get(7, &t.firstValue);
        row.Get(8, &t.lastValue);
        row.Get(9, &t.hasTimeRange);
        row.Get(10, &t.minTime);
        row.Get(11, &t.maxTime);
        // `kept` is asked once per table however many tablets it has. The remembered answers also
        // drive the deletion below.
        auto known = tableKept.find(t.table);
        if (known == tableKept.end()) known = tableKept.emplace(t.table, kept(t.table)).first;
        if (!known->second) return;
        // The index is taken before the push, so the first tablet kept gets 0. A tablet skipped
        // above gets no entry here, which is how its rows are recognized.
        tabletOf[fid] = tablets_.size();
        tablets_.push_back(std::move(t));
      });
  store->Each(
      "SELECT tablet, feed, key, family, document, time, first_offset, count, has_producer, "
      "producer, producer_seq FROM feed_rows ORDER BY seq",
      [&](const SimStoreRow &row) {
        auto tablet = tabletOf.find(row.Fid(0));
        // The row belongs to a tablet that was not loaded, so it adds nothing to any feed's state.
        if (tablet == tabletOf.end()) return;
        SimFeedTablet &t = tablets_[tablet->second];
        SimFeedRow &taken = t.rows.emplace_back();
        row.Get(2, &taken.key);
        // One family is restored per row, matching SaveMessageRowLocked, which writes the first
        // one.
        taken.families.emplace_back(static_cast<int32_t>(row.Int(3)), std::string(row.Bytes(4)));
        row.Get(5, &taken.time);
        row.Get(6, &taken.firstOffset);
        row.Get(7, &taken.count);
        // The row is already in place, so its position is the size less one: the third row of a
        // tablet is indexed as 2.
        IndexRow(tablet->second, t.rows.size() - 1);
        SimMessageFields fields;
        fields.count = taken.count;
        row.Get(8, &fields.hasProducer);
        row.Get(9, &fields.producerId);
        row.Get(10, &fields.seq);
        // The state is kept by table and feed, not by tablet, so the rows of a feed spread over
        // several tablets all reach one state, in the order of `seq`.
        NoteTakenLocked(&feedStates_[{t.table, std::string(row.Bytes(1))}], fields,
                        taken.firstOffset);
      });
  // The rows of tables that are gone go with them.
  for (const auto &[table, live] : tableKept) {
    if (live) continue;
    // The rows go first: they are found through the table's records in feed_tablets, and once
    // those are deleted nothing would link the rows to the table.
    store->Run("DELETE FROM feed_rows WHERE tablet IN (SELECT fid FROM feed_tablets WHERE tbl = ?)",
               {table});
    store->Run("DELETE FROM feed_tablets WHERE tbl = ?", {table});
  }
  store->Each("SELECT id FROM expired_producers", [&](const SimStoreRow &row) {
    expiredProducers_.insert(row.Int(0));
  });
  // Producer ids at or beyond the counter's first one came from it.
  int64_t highest = -1;
  // max() over no rows still yields one row, holding NULL. The IsInt check then leaves `highest`
  // at -1.
  store->Each("SELECT max(producer) FROM feed_rows WHERE has_producer != 0 AND producer >= ?",
              {kFirstProducerId}, [&](const SimStoreRow &row) {
                if (row.IsInt(0)) highest = row.Int(0);
              });
  // The set is ordered, so its last element is the largest. Expired ids count as well as those in
  // rows: with 5 the highest in rows and 9 expired, both from the counter, `highest` becomes 9.
  if (!expiredProducers_.empty() && *expiredProducers_.rbegin() >= kFirstProducerId) {
    highest = std::max(highest, *expiredProducers_.rbegin());
  }
  uint64_t next = static_cast<uint64_t>(nextProducerId_);
  store->LoadCounterBeyond(kNextProducerId, highest, &next);
  nextProducerId_ = static_cast<int64_t>(next);
  // Set last: the Save methods do nothing while it is null, so they write nothing during the load.
  store_ = store;
}

// Writes one taken row, and its tablet's record when `newTablet` is set. It takes no lock itself,
// and `store_` is set under `mutex_`, so the caller must hold that. The row needs at least one
// family, since the first is read unchecked.
void StreamFeeds::SaveMessageRowLocked(const SimFeedTablet &tablet, bool newTablet,
                                       const SimFeedRow &row, const SimMessageRow &message) {
  if (!store_) return;
  const SimFid fid{tablet.cid, tablet.cinum, tablet.uniq};
  if (newTablet) {
    // The fid is unique, so a record already there is replaced rather than doubled. The
    // replacement gets a new `seq` and is loaded after the tablets written before it.
    store_->Run(
        "INSERT OR REPLACE INTO feed_tablets(fid, tbl, start_key, end_key, has_stats, counter1, "
        "counter2, first_value, last_value, has_time_range, min_time, max_time) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {fid, tablet.table, tablet.startKey, tablet.endKey, tablet.hasStats, tablet.counter1,
         tablet.counter2, tablet.firstValue, tablet.lastValue, tablet.hasTimeRange,
         tablet.minTime, tablet.maxTime});
  }
  const SimMessageFields &fields = message.fields;
  // `seq` is left out, so SQLite assigns one above the highest present. That makes ORDER BY seq in
  // Persist the order in which rows were taken.
  store_->Run(
      "INSERT INTO feed_rows(tablet, feed, key, family, document, time, first_offset, count, "
      "has_producer, producer, producer_seq) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {fid, message.feed, row.key, row.families.front().first, row.families.front().second,
       row.time, row.firstOffset, row.count, fields.hasProducer, fields.producerId, fields.seq});
}

// An id that is already recorded is ignored, so saving it twice is harmless.
void StreamFeeds::SaveExpiredLocked(int64_t producerId) {
  if (store_) store_->Run("INSERT OR IGNORE INTO expired_producers VALUES(?)", {producerId});
}

void StreamFeeds::SaveNextProducerIdLocked() {
  if (store_) store_->SaveCounter(kNextProducerId, static_cast<uint64_t>(nextProducerId_));
}

}  // namespace testcluster
}  // namespace tesk
