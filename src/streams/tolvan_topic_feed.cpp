/*
 * Keeps the names, feed id and hash that identify one partition. The short names are made first,
 * under namesLock_, and the hash is computed from them under hashLock_; where both are needed,
 * hashLock_ is taken first. A later change of feed id recomputes a hash that was already made.
 */
#include "streams/tolvan_topic_feed.h"

#include "platform/check_source.h"
#include "rpc/runtime/murmur_hash.h"
#include "streams/stream_clusters.h"

namespace tesk {

TolvanTopicFeed::TolvanTopicFeed(std::string_view stream, std::string_view topic, int32_t feedId,
                                 bool allowSendBuffer)
    : TolvanMagic(stream_magic::kTopicFeed),
      stream_(stream),
      topic_(topic),
      feedId_(feedId),
      partition_(feedId),
      startOffset_(kNoOffset),
      fromFullName_(false),
      sendBufferAllowed_(allowSendBuffer && feedId != kNoFeed) {}

// For "/s:t" with colon 2 and topicLength 1, the stream is "/s" and the topic "t".
TolvanTopicFeed::TolvanTopicFeed(std::string_view fullName, size_t colon, size_t topicLength,
                                 int32_t feedId, int64_t startOffset, bool allowSendBuffer)
    : TolvanMagic(stream_magic::kTopicFeed),
      fullName_(fullName),
      stream_(fullName.substr(0, colon)),
      topic_(fullName.substr(colon + 1, topicLength)),
      feedId_(feedId),
      partition_(feedId),
      startOffset_(startOffset),
      fromFullName_(true),
      sendBufferAllowed_(allowSendBuffer && feedId != kNoFeed) {}

TolvanTopicFeed::~TolvanTopicFeed() {
  TESK_CHECK_AT(fromFullName_ || fullName_.empty(), "streamTopicFullName_.size() == 0",
                "fs/client/tolvan/cc/tolvantopicfeed", 131);
}

void TolvanTopicFeed::InitShortNames() {
  // Pairs with the release store below: a thread that sees true may read the short names without
  // the lock.
  if (shortNamesInit_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(namesLock_);
  if (shortNamesInit_.load(std::memory_order_relaxed)) return;
  if (fromFullName_) StripClusterPrefix(fullName_, &shortFullName_);
  StripClusterPrefix(stream_, &shortStream_);
  shortNamesInit_.store(true, std::memory_order_release);
}

uint64_t TolvanTopicFeed::HashOf(int32_t feedId) const {
  // Widened with its sign, so feed id -1 seeds the topic's hash with all 64 bits set.
  const uint64_t seed = static_cast<uint64_t>(static_cast<int64_t>(feedId));
  return MurmurHash64A(topic_.data(), static_cast<int32_t>(topic_.size()), seed) +
         MurmurHash64A(shortStream_.data(), static_cast<int32_t>(shortStream_.size()), 0);
}

uint64_t TolvanTopicFeed::HashCode() {
  if (hashCodeInit_.load(std::memory_order_acquire)) return hashCode_.load();
  std::lock_guard<std::mutex> lock(hashLock_);
  if (!hashCodeInit_.load(std::memory_order_relaxed)) {
    InitShortNames();
    hashCode_.store(HashOf(feedId_.load()));
    hashCodeInit_.store(true, std::memory_order_release);
  }
  return hashCode_.load();
}

void TolvanTopicFeed::SetProducerPartition(int32_t partition, int32_t feedId) {
  partition_.store(partition, std::memory_order_release);
  std::lock_guard<std::mutex> lock(hashLock_);
  // The partition is already stored, so it changes even when the feed id does not.
  if (feedId_.load() == feedId) return;
  feedId_.store(feedId, std::memory_order_release);
  // A hash already made proves that the short names exist, which HashOf needs. Otherwise HashCode
  // later starts from the new id.
  if (hashCodeInit_.load(std::memory_order_relaxed)) hashCode_.store(HashOf(feedId));
}

bool TolvanTopicFeed::Equals(TolvanTopicFeed &other) {
  // HashCode goes first because it also makes the short names of both feeds, which the next
  // comparison reads.
  return HashCode() == other.HashCode() && shortStream_ == other.shortStream_ &&
         topic_ == other.topic_ && feedId() == other.feedId();
}

const std::string &TolvanTopicFeed::TopicFullName() {
  // Called before locking, since it takes namesLock_ itself and a std::mutex cannot be locked
  // twice by one thread.
  InitShortNames();
  std::lock_guard<std::mutex> lock(namesLock_);
  if (joinedName_.empty()) {
    joinedName_ = fromFullName_ ? std::string(shortFullName_) : stream_ + ":" + topic_;
  }
  return joinedName_;
}

}  // namespace tesk
