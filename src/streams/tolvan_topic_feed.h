// One partition (feed) of one topic of one stream: the element of every
// partition list exchanged with applications and the key of every
// per-partition table. Names are compared without the default cluster's
// path prefix, so the short names are made (InitShortNames) before a feed
// is first hashed or compared.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "streams/tolvan_magic.h"

namespace tesk {

class TolvanSendBuffer;

class TolvanTopicFeed : public TolvanMagic {
 public:
  static constexpr int32_t kNoFeed = -1;
  static constexpr int64_t kNoOffset = -1;

  // From separate names (always copied). With `allowSendBuffer` (and a
  // feed id) a producer keeps the partition's send buffer in the feed.
  TolvanTopicFeed(std::string_view stream, std::string_view topic, int32_t feedId,
                  bool allowSendBuffer = false);
  // From a full name "stream:topic" split at `colon` (checked by the
  // callers); the topic is the `topicLength` bytes after it.
  TolvanTopicFeed(std::string_view fullName, size_t colon, size_t topicLength, int32_t feedId,
                  int64_t startOffset = kNoOffset, bool allowSendBuffer = false);
  // The owner releases the send buffer first (ReleaseSendBuffer).
  ~TolvanTopicFeed() override;
  TolvanTopicFeed(const TolvanTopicFeed &) = delete;
  TolvanTopicFeed &operator=(const TolvanTopicFeed &) = delete;

  // Computes the names without the default cluster's prefix, once.
  void InitShortNames();
  bool shortNamesMade() const { return shortNamesInit_.load(std::memory_order_acquire); }
  // Computed on first use; the short names must be made before.
  uint64_t HashCode();
  // Same short stream name, topic and feed id (offsets do not count).
  bool Equals(TolvanTopicFeed &other);
  // The full name as the C API shows it: the short full name of a feed
  // made from one, else stream ":" topic.
  const std::string &TopicFullName();

  // The producer's send buffer of this partition (producer/
  // topic_feed_send_buffer.cpp). Get: with one more reference, or null.
  // Set: attaches it unless it is attached already or the feed takes
  // none. Release: drops the attached one (`env`: a JNI environment).
  TolvanSendBuffer *GetSendBuffer();
  void SetSendBuffer(TolvanSendBuffer *buffer, void *env);
  void ReleaseSendBuffer(void *env);
  bool sendBufferAllowed() const { return sendBufferAllowed_; }

  const std::string &streamName() const { return stream_; }
  const std::string &topicName() const { return topic_; }
  std::string_view shortStreamName() const { return shortStream_; }
  int32_t feedId() const { return feedId_.load(std::memory_order_acquire); }
  // The partition index a producer sends the feed's records to: the id
  // the feed was made with, until a producer caches a send buffer in it.
  int32_t partition() const { return partition_.load(std::memory_order_acquire); }
  // A producer that cached its partition's send buffer here names the
  // partition's index and feed id; the hash code follows a new feed id.
  void SetProducerPartition(int32_t partition, int32_t feedId);
  int64_t startOffset() const { return startOffset_; }
  // The consumer's hint of where a new partition starts reading.
  void SetStartOffset(int64_t offset) { startOffset_ = offset; }
  bool fromFullName() const { return fromFullName_; }

 private:
  const std::string fullName_;  // empty unless made from a full name
  const std::string stream_;
  const std::string topic_;
  std::atomic<int32_t> feedId_;
  std::atomic<int32_t> partition_;
  int64_t startOffset_;
  const bool fromFullName_;

  std::mutex namesLock_;
  std::atomic<bool> shortNamesInit_{false};
  std::string_view shortFullName_;
  std::string_view shortStream_;
  std::string joinedName_;

  uint64_t HashOf(int32_t feedId) const;

  std::mutex hashLock_;
  std::atomic<bool> hashCodeInit_{false};
  std::atomic<uint64_t> hashCode_{0};

  const bool sendBufferAllowed_;
  std::mutex sendBufferLock_;
  TolvanSendBuffer *sendBuffer_ = nullptr;
};

// Hash functor of per-partition tables.
struct TolvanTopicFeedHash {
  size_t operator()(TolvanTopicFeed *feed) const { return static_cast<size_t>(feed->HashCode()); }
};
struct TolvanTopicFeedEqual {
  bool operator()(TolvanTopicFeed *a, TolvanTopicFeed *b) const { return a->Equals(*b); }
};

}  // namespace tesk
