// streams/consumer: the stream consumer (ListenerImpl) with its topics,
// feed buffers, message fetchers, row decoding, polls, subscriptions,
// group heartbeats, commits and queries. Uses the stream client base of
// src/streams, table/scan, table/json and table/stream.
//
// A consumer's entry of one topic it subscribes to or has partitions of:
// the topic's full name, the partitions known to the consumer, the meta
// data last applied and the change-data-capture description of the table
// behind the topic (column-family names and JSON paths by id), which the
// row decoder reads while fetches run. Changed under the consumer's state
// lock; the decoder takes the CDC description as a snapshot that a new
// tag replaces, never changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {

class TolvanTopicFeed;

// A partition list for a topic that a subscription answer or heartbeat
// brought and that is not applied yet.
struct PendingTopicUpdate {
  std::vector<int32_t> feedIds;  // only when status is 0
  int64_t assignSeq = 0;         // 0 unless status is 0
  int32_t topicUniq = 0;
  bool newTopic = false;
  bool hasTag = false;
  fs::TolvanTopicMetaEntryTag tag;
  int32_t status = 0;
};

// The column families of the table behind a change-data-capture topic.
struct CdcFamilies {
  std::map<int32_t, std::string> names;
  std::map<int32_t, std::string> jsonPaths;
  bool isJson = false;
};

class ListenerTopicEntry {
 public:
  // Subscription types.
  static constexpr int32_t kExplicit = 0;
  static constexpr int32_t kGroupTopic = 1;
  static constexpr int32_t kPlainTopic = 3;

  ListenerTopicEntry(std::string_view fullName, int32_t subscriptionType);
  ~ListenerTopicEntry();
  ListenerTopicEntry(const ListenerTopicEntry &) = delete;
  ListenerTopicEntry &operator=(const ListenerTopicEntry &) = delete;

  // Adds the partitions the meta entry names that the entry lacks (all of
  // them for a topic subscription, the explicit ones for an assignment),
  // takes its sequence and uniquifier and its tag; a deleted topic (or
  // `reset`) empties the entry instead.
  void ApplyMetaEntry(const fs::TolvanTopicMetaEntry &meta, bool reset);
  void ApplyTag(const fs::TolvanTopicMetaEntryTag &tag);
  void ClearCdcState();
  // Sequence and uniquifier 0, no partitions, no CDC state.
  void Reset();
  // The topic was found missing, deleted or unreadable: whatever
  // partitions it shows later are new to this consumer.
  void MarkTopicMissing();
  std::string DebugString();

  // A new partition of this topic (its names relative to the default
  // cluster made).
  TolvanTopicFeed *NewFeed(int32_t feedId, int64_t startOffset) const;
  bool HasFeed(int32_t feedId) const;
  void DeleteFeeds();

  const std::string &fullName() const { return fullName_; }
  std::string_view streamName() const { return streamName_; }
  std::string_view topicName() const { return topicName_; }
  uint64_t nameHash() const { return nameHash_; }
  int32_t subscriptionType() const { return subscriptionType_; }

  // Newer wins: an update whose sequence is not above the pending one's is
  // dropped.
  void SetPendingUpdate(std::unique_ptr<PendingTopicUpdate> update);

  // The description in force; null without one. Any thread.
  std::shared_ptr<const CdcFamilies> cdcFamilies() const;

  std::vector<TolvanTopicFeed *> feeds;  // owned
  std::vector<int32_t> explicitFeeds;
  int64_t updateSeqNum = 0;
  int32_t topicUniq = 0;
  int32_t refCount = 0;
  bool isOnUnknownList = false;
  std::unique_ptr<PendingTopicUpdate> pendingUpdate;
  int32_t cdcCfCount = 0;
  fs::CDCInfo cdcInfo;
  // Read by the row decoders on fetch threads.
  std::atomic<int32_t> cdcVersion{-1};

 private:
  const std::string fullName_;
  std::string_view streamName_;
  std::string_view topicName_;
  uint64_t nameHash_;
  const int32_t subscriptionType_;
  // Partitions the topic had at its last reading; -1 before the first.
  int32_t seenFeedCount_ = -1;
  std::shared_ptr<const CdcFamilies> cdc_;  // atomic loads and stores
  // Names and paths a tag replaced, until the CDC state is cleared.
  std::deque<std::string> oldCfNames_;
  std::deque<std::string> oldCfJsonPaths_;
};

// Drops one count of `entry`, destroying it at 0; state lock held.
void UnrefTopicEntry(ListenerTopicEntry *entry);

}  // namespace tesk
