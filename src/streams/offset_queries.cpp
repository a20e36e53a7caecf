// End offsets and offsets for times of partitions, without subscribing:
// passes until every partition has an answer or the time limit passes,
// with a growing wait between passes.
#include <algorithm>
#include <map>

#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/murmur_hash.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/feed_row.h"
#include "streams/row_keys.h"
#include "streams/tolvan_client.h"
#include "streams/tolvan_topic_feed.h"
#include "table/scan/scanner.h"
#include "table/stream/stream_server_calls.h"
#include "table/stream/table_stream_view.h"
#include "table/table_open.h"

namespace tesk {

namespace {

constexpr int kTimedOut = kExpired;
constexpr int64_t kLongestWaitMs = 120000;
// Given as both the offset and the third value when no row is at or after the time asked and no
// last offset is held for the partition. It comes with error 0, so a caller has to test for it.
constexpr int64_t kNotStored = -1;

// Doubling and adding one lets a first wait of 0 grow: 0 gives 1, then 3, 7, 15 and so on up to
// 65535, after which 131071 is cut to 120000. Cutting to `remaining` keeps a sleep from being
// asked to last beyond the caller's time limit.
int64_t NextWait(int64_t previous, int64_t remaining) {
  return std::min({2 * previous + 1, kLongestWaitMs, remaining});
}

// The key's bytes are copied into the string before the key is freed, as the view reads the key's
// own memory.
std::string MetaKey(const std::string &topic) {
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, topic, false);
  std::string out(key.view());
  FreeStreamRowKey(nullptr, &key);
  return out;
}

// By feed id: a caching handle names its partition by feed id, which need not be its index.
int IndexOfFeed(const fs::TolvanTopicMetaEntry &meta, int32_t feed) {
  for (int i = 0; i < meta.feedids_size(); ++i) {
    if (meta.feedids(i) == feed) return i;
  }
  return -1;
}

constexpr uint64_t kTableBuckets = 127;
constexpr uint64_t kTableSeed = 0x7fffffff;

uint64_t TableBucket(const std::string &name) {
  return MurmurHash64A(name.data(), static_cast<int32_t>(name.size()), kTableSeed) % kTableBuckets;
}

// Names in the order a chained table of 127 buckets (MurmurHash64A of the
// name, seed 0x7fffffff; a new node heads its chain) is walked, from the
// names in the order they were entered.
std::vector<std::string> TableOrder(const std::vector<std::string> &entered) {
  // Reversing and then sorting stably puts a later name ahead of an earlier one of the same
  // bucket, as a chain with new nodes at its head does. With a, b, c entered, a and c in bucket 5
  // and b in bucket 3, the reversed c, b, a becomes b, c, a. A sort that is not stable would lose
  // this.
  std::vector<std::string> order(entered.rbegin(), entered.rend());
  std::stable_sort(order.begin(), order.end(), [](const std::string &a, const std::string &b) {
    return TableBucket(a) < TableBucket(b);
  });
  return order;
}

// Passes on the key's own pointer and length, so the key is freed only after the call that takes
// the result.
KeyBytes KeyOf(const StreamRowKey &key) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(key.data), key.length};
}

}  // namespace

// Asks the server for the statistics of the feed's key range and takes the last sequence number
// from them. That is the last offset, not the end offset, which is one more. `*lastOffset` is
// written on success alone, and both keys are freed whether or not the call was made.
int TolvanClient::FeedLastOffset(CachedStream *stream, const std::string &topic, int32_t feed,
                                 uint32_t uniq, int64_t *lastOffset) {
  StreamRowKey start, stop;
  if (!MakeFeedRowKey(nullptr, topic, feed, uniq, 0x7ffffffffffffffe, false, &start))
    return kInvalid;
  if (!MakeFeedRowKeyDefaultSeq(nullptr, topic, feed, uniq, &stop)) {
    FreeStreamRowKey(nullptr, &start);
    return kInvalid;
  }
  int err = SetCallerIdentity(stream->client());
  fs::TopicFeedStatInfo info;
  if (err == 0) {
    TableStreamView view(stream->client(), TableOf(stream->inode));
    err = StreamServerCalls(stream->client())
              .TolvanTopicFeedStat(&view, KeyOf(start), KeyOf(stop), &info, GetClientFlag());
  }
  FreeStreamRowKey(nullptr, &start);
  FreeStreamRowKey(nullptr, &stop);
  if (err == 0) *lastOffset = info.lastseq();
  return err;
}

// Groups the partitions by stream and topic, so that a stream is opened once and a pass asks for
// all its waiting topics in one lookup. Streams are worked through one after another, and an error
// that ends the call leaves the offsets of the streams not yet reached unwritten.
int TolvanClient::EndOffsetsSync(TolvanTopicFeed *const *partitions, uint32_t count,
                                 int64_t *offsets, int64_t timeoutMs) {
  const int64_t start = ConsumerNowMs();
  using Wanted = std::vector<std::pair<TolvanTopicFeed *, uint32_t>>;
  // Streams and their topics, each with the names in the order entered.
  std::map<std::string, std::map<std::string, Wanted>> byStream;
  std::vector<std::string> streamsEntered;
  std::map<std::string, std::vector<std::string>> topicsEntered;
  for (uint32_t i = 0; i < count; ++i) {
    partitions[i]->InitShortNames();
    const std::string name(partitions[i]->shortStreamName());
    const std::string &topic = partitions[i]->topicName();
    // Tested before operator[] enters the name in the map; after it every name would seem known
    // and the order list would stay empty. The topic test below has the same need.
    if (byStream.count(name) == 0) streamsEntered.push_back(name);
    std::map<std::string, Wanted> &topics = byStream[name];
    if (topics.count(topic) == 0) topicsEntered[name].push_back(topic);
    // The index kept here is the answer's place in `offsets`, so grouping does not disturb the
    // caller's order, and a partition given twice gets both its places filled.
    topics[topic].emplace_back(partitions[i], i);
  }
  int result = 0;
  for (const std::string &name : TableOrder(streamsEntered)) {
    std::map<std::string, Wanted> &topics = byStream[name];
    const std::vector<std::string> topicOrder = TableOrder(topicsEntered[name]);
    CachedStream *stream = nullptr;
    result = OpenStreamAndCache(name, true, &stream);
    if (result != 0) {
      TESK_TRACE(StreamsClient, Error, "EndOffsetsSync: error opening stream %s (%d)", name,
                 result);
      return result;
    }
    int64_t wait = 0;
    for (int pass = 0; !topics.empty(); ++pass) {
      // Counted from one start for all streams, so time spent on one is gone for the next. With a
      // limit of 0 the first pass already times out, before anything is asked.
      const int64_t remaining = timeoutMs + start - ConsumerNowMs();
      if (remaining < 1) {
        TESK_TRACE(StreamsClient, Error,
                   "EndOffsetsSync: Timeoout while processing EndOffsetsSync %s (%d)", name,
                   kTimedOut);
        CloseStream(stream, kTimedOut);
        return kTimedOut;
      }
      if (pass > 0) {
        wait = NextWait(wait, remaining);
        TESK_TRACE(StreamsClient, Info,
                   "EndOffsetsSync for streams %s hit error %d. Waiting for %d ms", name, result,
                   static_cast<int>(wait));
        ConsumerSleepMs(wait);
      }
      std::vector<std::string> keys;
      std::vector<std::string> names;
      // Only topics still waiting are asked for again. Keys and names grow in step, which lets `t`
      // below index the names and the lookup's three result lists alike.
      for (const std::string &topic : topicOrder) {
        if (topics.count(topic) == 0) continue;
        keys.push_back(MetaKey(topic));
        names.push_back(topic);
      }
      std::vector<fs::TolvanTopicMetaEntry> entries;
      std::vector<int> errors;
      std::vector<std::vector<int>> statErrors;
      const int err = GetTopicMetaEntry(stream, true, keys, true, &entries, &errors, &statErrors);
      if (err != 0) {
        TESK_TRACE(StreamsClient, Error, "GetTopicMetaEntries for stream %s hit error %d", name,
                   err);
        TESK_TRACE(StreamsClient, Error, "EndOffsetsSync for stream %s hit error %d", name, err);
        // A failed lookup does not end the call: the topics all stay in the map, so the next pass
        // waits and asks again until the time limit. The value kept here is for the trace of that
        // wait.
        result = err;
        continue;
      }
      result = 0;
      for (size_t t = 0; t < names.size(); ++t) {
        // One topic's error holds back that topic alone; it stays in the map for the next pass
        // while the others are answered.
        if (errors[t] != 0) {
          TESK_TRACE(StreamsClient, Error, "EndOffsetsSync for stream %s topic %s hit error %d",
                     name, names[t], errors[t]);
          continue;
        }
        Wanted &wanted = topics[names[t]];
        Wanted left;
        for (auto &[partition, index] : wanted) {
          const int at = IndexOfFeed(entries[t], partition->feedId());
          if (at < 0) {
            TESK_TRACE(StreamsClient, Error,
                       "EndOffsetsSync for stream %s hit error. Topic %s : partition %d doesn't "
                       "exist.",
                       name, names[t], partition->feedId());
            // The partition is asked for again in a later pass, and those of the same topic that
            // were found are not.
            left.emplace_back(partition, index);
            continue;
          }
          // A feed whose statistics failed has no end offset: the query
          // fails rather than answer one made of the no-offset value.
          const int stat = statErrors[t].at(static_cast<size_t>(at));
          if (stat != 0) {
            CloseStream(stream, stat);
            return stat;
          }
          // The last sequence numbers are listed in the order of the feed ids, hence the index
          // found above. The end offset is the one after the last: 41 stored gives 42.
          offsets[index] = entries[t].lastseqs(at) + 1;
        }
        if (left.empty()) {
          // `wanted` refers to the entry erased here, so it must not be touched afterwards.
          topics.erase(names[t]);
        } else {
          wanted = std::move(left);
        }
      }
    }
    CloseStream(stream, result);
  }
  return result;
}

// Looks up each partition by itself, by scanning its rows from the time asked. A stream, topic or
// partition that is not there is tried again in later passes; other errors are final for their
// partition. Whichever way a partition leaves a pass, its place in `errors` has been written, so
// the caller need not fill it beforehand. `thirds` may be null.
int TolvanClient::OffsetsForTimes(TolvanTopicFeed *const *partitions, uint32_t count,
                                  int64_t timeoutMs, const int64_t *timestamps, int64_t *offsets,
                                  int64_t *thirds, int32_t *errors) {
  const int64_t start = ConsumerNowMs();
  std::vector<uint32_t> work;
  for (uint32_t i = 0; i < count; ++i) work.push_back(i);
  int64_t wait = 0;
  int result = 0;
  while (!work.empty()) {
    TESK_TRACE(StreamsClient, Debug, " -- Enter ListenerImpl OffsetsForTimes -- ");
    std::vector<CachedStream *> opened;
    int lastError = 0;
    std::vector<uint32_t> retry;
    // Walks from the back; the test with the decrement in it lets an unsigned index stop after 0.
    for (size_t w = work.size(); w-- > 0;) {
      const uint32_t i = work[w];
      TolvanTopicFeed *partition = partitions[i];
      const std::string &topic = partition->topicName();
      CachedStream *stream = nullptr;
      int err = OpenStreamAndCache(partition->streamName(), true, &stream);
      if (err != 0) {
        TESK_TRACE(StreamsClient, Error, "open stream on %s failed with error %d",
                   partition->streamName(), err);
        errors[i] = lastError = err;
        retry.push_back(i);
        continue;
      }
      opened.push_back(stream);
      std::vector<fs::TolvanTopicMetaEntry> entries;
      std::vector<int> rowErrors;
      err = GetTopicMetaEntry(stream, true, {MetaKey(topic)}, false, &entries, &rowErrors);
      if (err == 0) err = rowErrors[0];
      lastError = err;
      if (err == kNoEntry) {
        TESK_TRACE(StreamsClient, Error, "offsetsfortimes: missing entry for topic %s in stream %s",
                   topic, partition->streamName());
        errors[i] = kNoEntry;
        retry.push_back(i);
        continue;
      }
      if (err != 0) {
        TESK_TRACE(StreamsClient, Error,
                   "offsetsfortimes: lookup topic %s in stream %s failed with error %d", topic,
                   partition->streamName(), err);
        // Not put in `retry`, unlike a missing entry, so this error stays the partition's answer.
        errors[i] = err;
        continue;
      }
      const fs::TolvanTopicMetaEntry &meta = entries[0];
      if (IndexOfFeed(meta, partition->feedId()) < 0) {
        TESK_TRACE(
            StreamsClient, Error,
            "OffsetsForTimes for stream %s hit error. Topic %s : partition %d doesn't exist.",
            partition->streamName(), topic, partition->feedId());
        errors[i] = lastError = kNoEntry;
        retry.push_back(i);
        continue;
      }
      const uint32_t uniq = static_cast<uint32_t>(meta.topicuniq());
      StreamRowKey from, to;
      if (!MakeFeedRowKey(nullptr, topic, partition->feedId(), uniq, 0, false, &from) ||
          !MakeFeedRowKeyDefaultSeq(nullptr, topic, partition->feedId(), uniq, &to)) {
        FreeStreamRowKey(nullptr, &from);
        errors[i] = lastError = kInvalid;
        continue;
      }
      fs::RowConstraint constraint;
      // Leaves out rows stamped before the time. A create-time row is stamped with the largest
      // timestamp of its batch (PreparePut in flush_buffer.cpp), so for 150 a row holding 100 and
      // 120 is passed over, and one holding 140 and 160 is returned though it starts too early;
      // the message loop below finds the 160.
      constraint.set_minstamp(timestamps[i]);
      Scanner scanner;
      SetCallerIdentity(stream->client());
      err = scanner.Init(stream->client(), TableOf(stream->inode),
                         reinterpret_cast<const uint8_t *>(from.data), from.length,
                         reinterpret_cast<const uint8_t *>(to.data), to.length, constraint, false,
                         false, false);
      FreeStreamRowKey(nullptr, &from);
      FreeStreamRowKey(nullptr, &to);
      scanner.SetMaxRows(1);  // the answer is in the first row at or after the time
      if (err != 0) {
        TESK_TRACE(StreamsClient, Error,
                   "offsetsfortimes: scanner init returned error %d for topic %s", err, topic);
        errors[i] = lastError = err;
        continue;
      }
      Arena arena(TagTolvan);
      bool answered = false;
      // Goes on to the next row when one does not decode or holds no fitting message. Every way
      // out of the loop leads to the scanner's Close below.
      while (!answered) {
        ScannedRow row;
        int32_t returned = 0;
        err = scanner.Next(1, &row, &returned);
        if (err != 0) {
          TESK_TRACE(StreamsClient, Error,
                     "offsetsfortimes: scanner returned error %d for topic %s", err, topic);
          errors[i] = lastError = err;
          break;
        }
        if (returned == 0) {
          TESK_TRACE(StreamsClient, Debug,
                     "offsetsfortimes: scanner returned zero rows for topic %s", topic);
          int64_t last = 0;
          int statErr = 0;
          const bool held = HeldFeedLastOffset(partition, &last, &statErr);
          if (held) {
            TESK_TRACE(StreamsClient, Debug,
                       "offsetsfortimes: FindLastSeqNum topic %s lastSeq %lld err %d", topic,
                       static_cast<long long>(last), statErr);
          }
          if (held && statErr == 0) {
            // No row is late enough, so the answer is the end of the feed: a held last offset of
            // 99 gives 100, with INT64_MAX in place of a message's time.
            offsets[i] = last + 1;
            if (thirds != nullptr) thirds[i] = INT64_MAX;
          } else {
            offsets[i] = kNotStored;
            if (thirds != nullptr) thirds[i] = kNotStored;
          }
          errors[i] = lastError = 0;
          break;
        }
        // Only rows that decode take part in the search.
        if (DecodeFeedRowMessages(TableOf(stream->inode), &arena, &row) != 0) continue;
        const auto *decoded = static_cast<const DecodedFeedRow *>(row.decoded);
        if (decoded->timestamp < timestamps[i]) {
          TESK_TRACE(StreamsClient, Error,
                     "offsetsfortimes: row timestamp %ld input timestamp %ld Server should be "
                     "upgraded",
                     static_cast<long>(decoded->timestamp), static_cast<long>(timestamps[i]));
          // The scan asked for no row this old, so the constraint was not applied and the rows
          // cannot be searched by it. The partition ends with this error and is not tried again.
          errors[i] = lastError = kSymlinkLoop;
          break;
        }
        for (uint32_t m = 0; m < decoded->messageCount; ++m) {
          if (decoded->timestamps[m] < timestamps[i]) continue;
          // A message stamped INT64_MAX is no answer and ends the search of this row; the next row
          // is then read.
          if (decoded->timestamps[m] == INT64_MAX) break;
          // Added as unsigned numbers, where an overflow wraps instead of being undefined. A first
          // offset of 500, the message at index 1 and an adjustment of 3 give 504.
          offsets[i] = static_cast<int64_t>(static_cast<uint64_t>(decoded->firstOffset) + m +
                                            static_cast<uint64_t>(decoded->offsetAdjust[m]));
          if (thirds != nullptr) thirds[i] = decoded->timestamps[m];
          errors[i] = lastError = 0;
          answered = true;
          break;
        }
        if (!answered) {
          TESK_TRACE(StreamsClient, Debug, "offsetsfortimes: row timestamp %ld input timestamp %ld",
                     static_cast<long>(decoded->timestamp), static_cast<long>(timestamps[i]));
        }
      }
      scanner.Close();
    }
    for (CachedStream *stream : opened) CloseStream(stream, lastError);
    // `retry` was filled from the back, so reversing it restores ascending order: work 0, 1, 2 is
    // visited as 2, 1, 0 and becomes 0, 1, 2 again.
    work.assign(retry.rbegin(), retry.rend());
    if (work.empty()) break;
    // The limit is looked at between passes only, so even a limit of 0 gets one full pass.
    const int64_t remaining = start + timeoutMs - ConsumerNowMs();
    if (remaining <= 0) {
      result = kTimedOut;
      break;
    }
    wait = NextWait(wait, remaining);
    ConsumerSleepMs(wait);
  }
  if (result != 0) return result;
  // The first error in the caller's order is returned, though other partitions may have good
  // answers; `errors` tells them apart.
  for (uint32_t i = 0; i < count; ++i) {
    if (errors[i] != 0) return errors[i];
  }
  return 0;
}

}  // namespace tesk
