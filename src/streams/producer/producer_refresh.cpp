// The topic-metadata refresher: reads the meta rows of every topic every
// metadata.max.age.ms and of single topics as soon as a write asks for
// it, applies them to the topic entries, and every 5 s removes topics
// nobody wrote to for a while. A producer opened from Java reports both.
#include <algorithm>
#include <string_view>

#include "fs/client/java_vm_link.h"
#include "fs/inode/inode.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/producer/producer_topic_entry.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/row_keys.h"

namespace tesk {

namespace {

constexpr int64_t kPrunePeriodMs = 5000;
constexpr int64_t kMinWaitMs = 1000;
constexpr size_t kTopicsPerRead = 100;
constexpr int kNoTopic = kNoEntry;

}  // namespace

void TolvanProducer::RequestTopicRefresh(const std::string &topicName) {
  {
    std::lock_guard<std::mutex> lock(refresherLock_);
    // A name still queued is served by the next pass anyway, so asking twice costs nothing and
    // needs no second wake.
    if (std::find(refreshRequests_.begin(), refreshRequests_.end(), topicName) !=
        refreshRequests_.end()) {
      return;
    }
    refreshRequests_.push_back(topicName);
  }
  refresherWake_.Raise();
}

void TolvanProducer::ReportTopics(const std::vector<std::pair<std::string, int32_t>> &topics) {
  if (java() != nullptr && !topics.empty()) java()->ReportTopics(topics);
}

// The caller holds topicLock_. The entry is compared as well as the name, because the name may by
// now lead to a newer entry, which must stay in the table.
void TolvanProducer::RemoveTopicLocked(const std::string &name, ProducerTopicEntry *entry) {
  auto it = topicTable_.find(name);
  if (it != topicTable_.end() && it->second == entry) {
    topicTable_.erase(it);
    entry->Unref();  // the table's; the caller holds its own
  }
}

// Collects the topics under the locks, then reads their metadata with neither lock held, so
// senders are not held up by the reads. Grouping by stream lets one open serve many topics. Queued
// requests are taken even in a full pass, which covers those still in the table.
void TolvanProducer::RefreshTopicMetadata(bool refreshAll) {
  // The pass's streams with their topic entries (a reference each for the
  // pass), in 127 buckets by the hash of the stream name.
  using PassStream = std::pair<std::string, std::vector<ProducerTopicEntry *>>;
  std::vector<std::vector<PassStream>> buckets(kProducerTableBuckets);
  size_t topics = 0;
  auto collect = [&](ProducerTopicEntry *entry) {
    const std::string_view name = entry->streamName();
    std::vector<PassStream> &bucket = buckets[ProducerTableBucket(name)];
    auto stream = std::find_if(bucket.begin(), bucket.end(),
                               [&](const PassStream &s) { return s.first == name; });
    if (stream == bucket.end()) stream = bucket.insert(bucket.end(), {std::string(name), {}});
    std::vector<ProducerTopicEntry *> &list = stream->second;
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    entry->Ref();
    list.push_back(entry);
    ++topics;
  };
  std::vector<std::string> requests;
  {
    std::lock_guard<std::mutex> lock(refresherLock_);
    // Takes the whole queue at once; a name asked for after this waits for the next pass.
    requests.swap(refreshRequests_);
  }
  {
    std::lock_guard<std::mutex> lock(topicLock_);
    if (refreshAll) {
      for (auto &[name, entry] : topicTable_) collect(entry);
    } else {
      for (const std::string &name : requests) {
        auto it = topicTable_.find(name);
        if (it == topicTable_.end()) {
          TESK_TRACE(StreamsProducer, Error, "TopicEntry not found for requested refresh topic %s",
                     name);
        } else {
          collect(it->second);
        }
      }
    }
  }
  std::vector<PassStream> streams;
  for (std::vector<PassStream> &bucket : buckets) {
    for (PassStream &stream : bucket) streams.push_back(std::move(stream));
  }
  TESK_TRACE(StreamsProducer, Debug,
             "TopicMetadataRefresher: collected %d streams %d topics, refreshAll %d",
             static_cast<int>(streams.size()), static_cast<int>(topics), refreshAll ? 1 : 0);
  const bool fromJava = java() != nullptr;
  for (auto &[streamName, entries] : streams) {
    TESK_TRACE(StreamsProducer, Debug, "Start refresh topic meta entry for stream %s, numtopics %d",
               streamName, static_cast<int>(entries.size()));
    CachedStream *stream = nullptr;
    int err = OpenStreamAndCache(streamName, true, &stream);
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error, "TopicMetadataRefresher: error opening stream %s (%d)",
                 streamName, err);
      // The entries stay in the table; just the pass's references go, and a later pass can try
      // again.
      for (ProducerTopicEntry *entry : entries) entry->Unref();
      continue;
    }
    int closeError = 0;
    for (size_t first = 0; first < entries.size(); first += kTopicsPerRead) {
      // 250 topics are read as 100, 100 and 50.
      const size_t count = std::min(kTopicsPerRead, entries.size() - first);
      std::vector<std::string> keys;
      for (size_t i = 0; i < count; ++i)
        keys.push_back(TopicMetaRowKeyText(entries[first + i]->topicName()));
      std::vector<fs::TolvanTopicMetaEntry> metas;
      std::vector<int> errors;
      err = GetTopicMetaEntry(stream, true, keys, false, &metas, &errors);
      counters_.metaReads.fetch_add(1);
      TESK_TRACE(StreamsProducer, Debug,
                 "Updating topic meta entry for stream %s, numtopics %d, numTopicsSentSoFar %d, "
                 "numTopicsJustSent %d err %d",
                 streamName, static_cast<int>(entries.size()), static_cast<int>(first),
                 static_cast<int>(count), err);
      closeError = err;
      std::vector<std::pair<std::string, int32_t>> report;
      for (size_t i = 0; i < count; ++i) {
        ProducerTopicEntry *entry = entries[first + i];
        int rowError = errors[i];
        // The name now opens a stream with another primary fid than the entry was made for, so the
        // entry is treated as failed and dropped.
        if (fromJava && rowError == 0 && !(entry->streamFid() == stream->inode->primaryFid())) {
          rowError = kStale;
        }
        // A topic the stream no longer has (its meta row is gone: removed,
        // or lost by the cluster) is dropped also without a Java side, so
        // that the next send starts it over, creating it where the stream
        // allows, instead of writing rows that no reader can reach.
        if (fromJava || rowError == kNoTopic) {
          if (rowError != 0) {
            TESK_TRACE(StreamsProducer, Error, "LookupTopicMetaEntries for topic %s hit error %d",
                       entry->fullName(), rowError);
            {
              // The entry leaves the table first and topicLock_ is let go before Close, so a send
              // arriving now looks the topic up afresh rather than finding a closing entry.
              std::lock_guard<std::mutex> lock(topicLock_);
              RemoveTopicLocked(entry->fullName(), entry);
            }
            entry->Close(nullptr);
            continue;
          }
        }
        if (rowError != 0) continue;
        {
          // The metadata and the send buffers for it change under one hold of the entry's mutex,
          // so nobody taking that mutex sees one without the other.
          std::lock_guard<std::mutex> lock(entry->mutex);
          if (fromJava) report.emplace_back(entry->fullName(), entry->numPartitions);
          int32_t firstNew = 0;
          entry->UpdateFromMetaEntry(metas[i], &firstNew, nullptr);
          CreateSendBuffers(entry, firstNew, stream->client());
        }
        entry->ReleaseDropped(nullptr);
        // One row applied from the last read is enough to close the stream without an error;
        // otherwise that read's error is passed on.
        closeError = 0;
      }
      ReportTopics(report);
    }
    CloseStream(stream, closeError);
    for (ProducerTopicEntry *entry : entries) entry->Unref();
  }
  counters_.refreshPasses.fetch_add(1);
}

void TolvanProducer::PruneIdleTopics() {
  std::vector<std::pair<std::string, ProducerTopicEntry *>> idle;
  {
    std::lock_guard<std::mutex> lock(topicLock_);
    // Passes come about 5 s apart: with up to 1000 topics an entry goes after 60 idle passes,
    // about 300 s; above that, after 2, about 10 s.
    const int32_t limit = topicTable_.size() <= 1000 ? 60 : 2;
    for (auto &[name, entry] : topicTable_) {
      // Reading and clearing the mark in one step keeps a use set at the same moment from being
      // lost.
      if (entry->used.exchange(false)) {
        entry->idlePasses = 0;
      } else if (++entry->idlePasses >= limit) {
        TESK_TRACE(StreamsProducer, Debug,
                   "Deleting idle topic (been inactive for %d sec or more): %s", limit * 5, name);
        idle.emplace_back(name, entry);
      }
    }
    // Erased after the loop, since erasing inside it would invalidate the iterator; the names here
    // are copies, so they outlive the table's keys.
    for (auto &[name, entry] : idle) topicTable_.erase(name);
  }
  // The table's references, dropped after the entries' buffers are flushed.
  std::vector<std::pair<std::string, int32_t>> report;
  for (auto &[name, entry] : idle) {
    report.emplace_back(name, 0);
    entry->Close(nullptr);
    entry->Unref();
  }
  ReportTopics(report);
  counters_.prunePasses.fetch_add(1);
}

void TolvanProducer::TopicMetadataRefresher() {
  int attachError = 0;
  void *env = java() != nullptr ? AttachThreadToJVM(&attachError) : nullptr;
  const int64_t maxAge = config().metadataMaxAgeMs();
  int64_t lastPrune = 0;
  int64_t lastRefresh = 0;
  while (!shuttingDown_.load()) {
    const int64_t now = ProducerNowMs();
    // The unsigned compare also covers a clock set back: with now 1000 and lastPrune 4000, the
    // difference of -3000 becomes a huge number, and the prune runs at once instead of waiting for
    // the clock to catch up.
    if (static_cast<uint64_t>(now - lastPrune) >= static_cast<uint64_t>(kPrunePeriodMs)) {
      TESK_TRACE(StreamsProducer, Debug, "TopicMetadatRefresher: pruning idle topics");
      PruneIdleTopics();
      lastPrune = now;
    }
    bool refreshAll = false;
    if (static_cast<uint64_t>(now - lastRefresh) >= static_cast<uint64_t>(maxAge)) {
      TESK_TRACE(StreamsProducer, Debug, "TopicMetadatRefresher: refreshing all topics");
      refreshAll = true;
      lastRefresh = now;
    }
    // Runs every round; with false it serves just the queued requests.
    RefreshTopicMetadata(refreshAll);
    if (shuttingDown_.load()) break;
    // Until the next prune or refresh, whole seconds, at least one second
    // from now; a request wakes the thread earlier.
    int64_t deadline = std::max(std::min(lastPrune + kPrunePeriodMs, lastRefresh + maxAge),
                                now + kMinWaitMs);
    // For example, a deadline of 17340 becomes 17000. A prune due at 17340 is not yet due on that
    // wake and runs on a later round.
    deadline -= deadline % 1000;
    for (;;) {
      // Clearing comes before the look at the queue: a request queued after that look raises the
      // wake again and ends the wait. Clearing after it could wipe that signal out and leave the
      // request waiting until the deadline.
      refresherWake_.Clear();
      {
        std::lock_guard<std::mutex> lock(refresherLock_);
        if (!refreshRequests_.empty()) break;
      }
      const int64_t left = deadline - ProducerNowMs();
      if (left <= 0 || shuttingDown_.load()) break;
      WaitUnlessStopped(refresherWake_, left * 1'000'000);
      if (refresherWake_.Raised()) break;
    }
  }
  if (env != nullptr) DetachThreadFromJVM();
}

}  // namespace tesk
