// The messages of one poll, grouped by partition: every key, value,
// producer text and header is copied into one growing byte buffer, each
// message keeps a small record of offsets into it, and each partition is a
// ListenerResultSetFeed, the object behind a C record handle. The general
// set (the Java poll) has limits from the configuration; the one-message
// set holds at most one message in a buffer of its own; the C poll drains
// into batches with limits of their own (capi/c_poll_queue.h).
//
// A set holds its consumer alive (and each partition group its feed
// buffer) until it is destroyed, so records may outlive their consumer.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "streams/tolvan_magic.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

class FeedBuffer;
class ListenerImpl;
class ListenerResultSet;

struct MessageHeaderInfo {
  int32_t keyLength = 0;
  int32_t keyOffset = 0;
  int32_t valueLength = 0;
  int32_t valueOffset = 0;
};

struct MessageInfo {
  static constexpr int32_t kNoProducer = -1001;
  uint32_t keyOffset = 0;
  uint32_t keyLength = 0;
  uint32_t valueOffset = 0;
  uint32_t valueLength = 0;
  int32_t producerOffset = kNoProducer;
  int32_t producerLength = 0;
  int64_t offset = 0;
  int64_t timestamp = 0;
  int32_t timestampType = 0;
  int32_t numHeaders = 0;
  MessageHeaderInfo *headers = nullptr;
  int64_t rowBaseOffset = 0;
  int32_t rowValue = 0;
  int64_t rowTimestamp = 0;  // the time stamp of the message's row
};

// A (pointer, length) byte string given to a set.
struct ByteSlice {
  const uint8_t *data = nullptr;
  uint32_t length = 0;
};
struct HeaderSlice {
  ByteSlice key;
  ByteSlice value;
};

class ListenerResultSetFeed : public TolvanMagic {
 public:
  ListenerResultSetFeed(ListenerResultSet *set, TolvanTopicFeed *partition, FeedBuffer *feed,
                        bool oneMessage);
  ~ListenerResultSetFeed() override;

  void SetError(int32_t error);
  int32_t error() const { return error_; }
  uint32_t messageCount() const;
  const MessageInfo *message(uint32_t index) const;
  // The partition the C API shows: the feed buffer's when held.
  TolvanTopicFeed *partition() const;
  ListenerResultSet *resultSet() const { return set_; }

  // Set by AddMessage.
  void Add(MessageInfo *info);
  int32_t bytes = 0;

 private:
  ListenerResultSet *const set_;
  TolvanTopicFeed *const topicFeed_;
  FeedBuffer *const feedBuffer_;  // a reference, or null
  const bool oneMessage_;
  MessageInfo *single_ = nullptr;
  std::vector<MessageInfo *> messages_;
  int32_t error_ = 0;
};

class ListenerResultSet {
 public:
  static constexpr int32_t kFull = kNoSpace;
  static constexpr uint32_t kGrowth = 131072;

  // The general set: limits from the consumer's configuration.
  explicit ListenerResultSet(ListenerImpl *listener);
  virtual ~ListenerResultSet();
  ListenerResultSet(const ListenerResultSet &) = delete;
  ListenerResultSet &operator=(const ListenerResultSet &) = delete;

  // The group of `partition` (made when new, taking a reference on `feed`
  // when given).
  virtual ListenerResultSetFeed *LookupOrCreateFeed(TolvanTopicFeed *partition, FeedBuffer *feed);
  // The groups to hand out (none with neither messages nor an error, none
  // with error 116); each counts as handed out.
  virtual void GetRecords(ListenerResultSetFeed ***records, uint32_t *count);

  // 0, or 28 when the set (or only this partition) cannot take the message;
  // `*full` tells that the whole set is full.
  int AddMessage(ListenerResultSetFeed *feed, ByteSlice key, ByteSlice value, ByteSlice producer,
                 int64_t offset, int64_t timestamp, int32_t timestampType,
                 const HeaderSlice *headers, uint32_t headerCount, int64_t rowBaseOffset,
                 int32_t rowValue, int64_t rowTimestamp, bool *full);
  bool IsFull() const;
  // False once the set needs no more data; `waitedLongEnough`: the poll's
  // longest wait for fetch.min.bytes has passed.
  virtual bool NeedsMoreData(bool waitedLongEnough) const;
  // Called by the poll that filled the set as it ends, the consumer's
  // state lock still held.
  virtual void PollEnded() {}
  // The set deletes `partition` when destroyed.
  void AdoptFeed(TolvanTopicFeed *partition);
  // Drops one handed-out group: true when it was the last (the caller then
  // destroys the set).
  bool DropRecord();

  // The Java form: 7 words per reported group (stream name length and
  // offset, topic name length and offset, partition id, error, message
  // count), 10 per message (offset, time stamp, type, key length and
  // offset, value length and offset, producer length and offset, header
  // count) and 4 per header; the names are appended to the buffer.
  void Flatten(std::vector<int64_t> *words);

  const uint8_t *buffer() const { return buffer_; }
  uint32_t bytesUsed() const { return bytesUsed_; }
  int32_t numRecords = 0;
  ListenerImpl *listener() const { return listener_; }

 protected:
  struct OneMessage {};
  ListenerResultSet(ListenerImpl *listener, OneMessage, uint8_t *initialBuffer,
                    uint32_t capacity);
  // A set of up to `maxRecords` messages without producer texts that takes
  // no more than 128 KiB of keys and values after its first message.
  struct Batch {
    int32_t maxRecords;
  };
  ListenerResultSet(ListenerImpl *listener, Batch batch);
  bool Reported(const ListenerResultSetFeed &feed) const;
  // The reported groups in the order of the set's partition table: by
  // bucket (the partition's hash code modulo 127), the newest of a bucket
  // first.
  std::vector<ListenerResultSetFeed *> ReportedInTableOrder() const;
  // False when no room could be had.
  bool AppendBytes(const uint8_t *data, uint32_t length, uint32_t *offset);
  void ReleaseFeeds();

  ListenerImpl *const listener_;
  const int32_t fetchMinBytes_;
  const int32_t maxPartitionBytes_;
  const int32_t fetchMaxBytes_;
  const int32_t maxRecords_;
  const bool oneMessage_;
  const bool collectProducer_;
  uint8_t *const initialBuffer_;
  uint8_t *buffer_;
  uint32_t bytesUsed_ = 0;
  uint32_t bytesCapacity_;
  int32_t recordsHandedOut_ = 0;
  Arena arena_{TagTolvan};
  const uint8_t *lastProducer_ = nullptr;
  uint32_t lastProducerLength_ = 0;
  int32_t lastProducerOffset_ = MessageInfo::kNoProducer;
  std::vector<std::unique_ptr<ListenerResultSetFeed>> feeds_;  // in creation order
  std::unordered_map<TolvanTopicFeed *, ListenerResultSetFeed *, TolvanTopicFeedHash,
                     TolvanTopicFeedEqual>
      feedMap_;
  std::vector<ListenerResultSetFeed *> handedOut_;
  std::vector<std::unique_ptr<TolvanTopicFeed>> adopted_;
  MessageInfo single_;
  std::vector<MessageHeaderInfo> extraHeaders_;  // the one-message set's
};

// A set of one message, in a 2048-byte buffer inside the set.
class OneMessageListenerResultSet : public ListenerResultSet {
 public:
  explicit OneMessageListenerResultSet(ListenerImpl *listener);
  ~OneMessageListenerResultSet() override;
  ListenerResultSetFeed *LookupOrCreateFeed(TolvanTopicFeed *partition, FeedBuffer *feed) override;
  void GetRecords(ListenerResultSetFeed ***records, uint32_t *count) override;

 private:
  uint8_t inline_[2048];
  ListenerResultSetFeed *current_ = nullptr;
};

}  // namespace tesk
