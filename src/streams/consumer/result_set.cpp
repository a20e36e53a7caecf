/*
 * Collects what one poll returns: a caller gets a partition's group from LookupOrCreateFeed,
 * copies messages in through AddMessage, then reads the result through GetRecords or as one flat
 * word array from Flatten. Keys, values, producer texts and headers share one byte buffer that may
 * move as it grows, so messages refer to it by offset; the message records of multi-message sets
 * come from an arena and stay put. Groups hold references on feed buffers, which are dropped under
 * the consumer's state lock. Both the record limit and the byte limits are enforced while adding,
 * so a refused message has to be offered again to a later set.
 */
#include "streams/consumer/result_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/check.h"

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_clusters.h"

namespace tesk {

namespace {

// Ceiling on the bytes in a set before it refuses a further message; applied by AddMessage when
// fetchMinBytes_ is no larger than this.
constexpr uint32_t kMinProducerBytes = 131072;
constexpr uint64_t kTableBuckets = 127;

}  // namespace

ListenerResultSetFeed::ListenerResultSetFeed(ListenerResultSet *set, TolvanTopicFeed *partition,
                                             FeedBuffer *feed, bool oneMessage)
    : TolvanMagic(stream_magic::kConsumerRecord),
      set_(set),
      topicFeed_(partition),
      feedBuffer_(feed),
      oneMessage_(oneMessage) {
  // This reference is paired with the Release in the destructor. ReleaseFeeds destroys the groups
  // under the state lock, so that Release runs there too.
  if (feedBuffer_ != nullptr) feedBuffer_->AddRef();
  if (!oneMessage_) messages_.reserve(256);
}

ListenerResultSetFeed::~ListenerResultSetFeed() {
  if (feedBuffer_ != nullptr) feedBuffer_->Release();
}

// An error takes a place in the record limit just as a message does: with maxRecords_ at 10, nine
// messages and one error make IsFull true.
void ListenerResultSetFeed::SetError(int32_t error) {
  error_ = error;
  ++set_->numRecords;
}

uint32_t ListenerResultSetFeed::messageCount() const {
  return oneMessage_ ? (single_ != nullptr ? 1 : 0) : static_cast<uint32_t>(messages_.size());
}

const MessageInfo *ListenerResultSetFeed::message(uint32_t index) const {
  if (index >= messageCount()) return nullptr;
  return oneMessage_ ? single_ : messages_[index];
}

// The feed buffer's own partition object wins over the one given at construction, so a group made
// with a feed buffer does not hand out the caller's pointer.
TolvanTopicFeed *ListenerResultSetFeed::partition() const {
  return feedBuffer_ != nullptr ? feedBuffer_->topicFeed_ : topicFeed_;
}

void ListenerResultSetFeed::Add(MessageInfo *info) {
  if (oneMessage_) {
    single_ = info;
  } else {
    messages_.push_back(info);
  }
}

// Starts without a buffer; with capacity 0 the first non-empty AppendBytes allocates one. The hold
// taken here is given back as the last step of the destructor.
ListenerResultSet::ListenerResultSet(ListenerImpl *listener)
    : listener_(listener),
      fetchMinBytes_(listener->config().fetchMinBytes()),
      maxPartitionBytes_(listener->config().maxPartitionFetchBytes()),
      fetchMaxBytes_(listener->config().fetchMaxBytes()),
      maxRecords_(listener->config().maxPollRecords()),
      oneMessage_(false),
      collectProducer_(true),
      initialBuffer_(nullptr),
      buffer_(nullptr),
      bytesCapacity_(0) {
  listener_->AddHold();
}

ListenerResultSet::ListenerResultSet(ListenerImpl *listener, OneMessage, uint8_t *initialBuffer,
                                     uint32_t capacity)
    : listener_(listener),
      fetchMinBytes_(listener->config().fetchMinBytes()),
      maxPartitionBytes_(listener->config().maxPartitionFetchBytes()),
      fetchMaxBytes_(listener->config().fetchMaxBytes()),
      maxRecords_(1),
      oneMessage_(true),
      collectProducer_(false),
      initialBuffer_(initialBuffer),
      buffer_(initialBuffer),
      bytesCapacity_(capacity) {
  listener_->AddHold();
}

// A fetchMinBytes_ of 1, whatever the configuration says, has two effects: the 131072-byte stop in
// AddMessage applies, and NeedsMoreData turns false as soon as the set holds a byte.
ListenerResultSet::ListenerResultSet(ListenerImpl *listener, Batch batch)
    : listener_(listener),
      fetchMinBytes_(1),
      maxPartitionBytes_(listener->config().maxPartitionFetchBytes()),
      fetchMaxBytes_(listener->config().fetchMaxBytes()),
      maxRecords_(batch.maxRecords),
      oneMessage_(false),
      collectProducer_(false),
      initialBuffer_(nullptr),
      buffer_(nullptr),
      bytesCapacity_(0) {
  listener_->AddHold();
}

// The order matters: ReleaseFeeds needs the listener's state lock, so the hold on the listener has
// to be dropped after it. The buffer is freed only if it came from malloc, not when it is still
// the one passed in. Message records and header tables go with the arena without being destroyed
// one by one.
ListenerResultSet::~ListenerResultSet() {
  TESK_TRACE(StreamsClient, Debug, "--- ~ListenerResultSet called ---");
  ReleaseFeeds();
  if (buffer_ != initialBuffer_) std::free(buffer_);
  arena_.Release();
  listener_->DropHold();
}

// The map is emptied first because it holds plain pointers to the groups that feeds_ owns. Takes
// the state lock itself, so the caller must not hold it. A second call finds both containers empty
// and does nothing more.
void ListenerResultSet::ReleaseFeeds() {
  std::lock_guard<std::mutex> lock(listener_->stateLock());
  feedMap_.clear();
  feeds_.clear();
}

ListenerResultSetFeed *ListenerResultSet::LookupOrCreateFeed(TolvanTopicFeed *partition,
                                                            FeedBuffer *feed) {
  TESK_TRACE(StreamsClient, Debug,
             "ListenerResultSet::LookupOrCreateFeed called for[%s] TopicFeedId %d",
             partition->topicName(), partition->feedId());
  // An existing group is returned as it is; `feed` is then ignored and no further reference is
  // taken.
  auto it = feedMap_.find(partition);
  if (it != feedMap_.end()) return it->second;
  feeds_.push_back(std::make_unique<ListenerResultSetFeed>(this, partition, feed, false));
  ListenerResultSetFeed *made = feeds_.back().get();
  // The key is the partition the group itself reports, which is the feed buffer's object when
  // there is one, rather than the pointer the caller passed.
  feedMap_.emplace(made->partition(), made);
  return made;
}

bool ListenerResultSet::Reported(const ListenerResultSetFeed &feed) const {
  // A stale group is left out even if messages were already added to it.
  if (feed.error() == kStale) return false;
  return feed.messageCount() > 0 || feed.error() != 0;
}

// Walking feeds_ backwards and then sorting stably keeps the newest group first within a bucket.
// Groups created as A, B, C with hash codes 130, 5 and 3 fall into buckets 3, 5 and 3, so the
// result is C, A, B.
std::vector<ListenerResultSetFeed *> ListenerResultSet::ReportedInTableOrder() const {
  std::vector<std::pair<uint64_t, ListenerResultSetFeed *>> ordered;
  for (auto it = feeds_.rbegin(); it != feeds_.rend(); ++it) {
    if (Reported(**it))
      ordered.emplace_back((*it)->partition()->HashCode() % kTableBuckets, it->get());
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<ListenerResultSetFeed *> out;
  out.reserve(ordered.size());
  for (const auto &entry : ordered) out.push_back(entry.second);
  return out;
}

// The array handed out is the set's own handedOut_ vector: it is valid until the next call or the
// end of the set, and is null when there is nothing to report. Each call adds its groups to the
// count that DropRecord runs down.
void ListenerResultSet::GetRecords(ListenerResultSetFeed ***records, uint32_t *count) {
  handedOut_ = ReportedInTableOrder();
  *count = static_cast<uint32_t>(handedOut_.size());
  *records = handedOut_.empty() ? nullptr : handedOut_.data();
  recordsHandedOut_ += static_cast<int32_t>(handedOut_.size());
}

bool ListenerResultSet::DropRecord() { return --recordsHandedOut_ <= 0; }

// A maxRecords_ of -1 means no limit on records.
bool ListenerResultSet::IsFull() const { return maxRecords_ != -1 && numRecords >= maxRecords_; }

// With fetchMinBytes_ at 1000 and 400 bytes held, more data is wanted until the long wait has
// passed, and then the 400 bytes are enough. An empty set still wants data after that wait, so the
// caller needs its own end to the poll.
bool ListenerResultSet::NeedsMoreData(bool waitedLongEnough) const {
  if (IsFull()) return false;
  if (waitedLongEnough && bytesUsed_ > 0) return false;
  return static_cast<int64_t>(bytesUsed_) < fetchMinBytes_;
}

void ListenerResultSet::AdoptFeed(TolvanTopicFeed *partition) { adopted_.emplace_back(partition); }

// Sums are made in 64 bits so that they cannot wrap before the check against the 32-bit offsets.
// `data` must not point into buffer_, since growing frees the old block before the new bytes are
// copied. A failure leaves the buffer and bytesUsed_ as they were.
bool ListenerResultSet::AppendBytes(const uint8_t *data, uint32_t length, uint32_t *offset) {
  const uint64_t needed = uint64_t{bytesUsed_} + length;
  if (needed > UINT32_MAX) return false;
  if (needed > bytesCapacity_) {
    // Rounds up to a multiple of kGrowth: 131072 needed gives 131072, 131073 gives 262144. Near
    // the top of the range the rounding itself can pass UINT32_MAX, hence the second check.
    const uint64_t capacity = (needed + kGrowth - 1) / kGrowth * kGrowth;
    if (capacity > UINT32_MAX) return false;
    auto *grown = static_cast<uint8_t *>(std::malloc(capacity));
    if (grown == nullptr) return false;
    if (bytesUsed_ > 0) std::memcpy(grown, buffer_, bytesUsed_);
    if (buffer_ != initialBuffer_) std::free(buffer_);
    buffer_ = grown;
    bytesCapacity_ = static_cast<uint32_t>(capacity);
  }
  *offset = bytesUsed_;
  if (length > 0) std::memcpy(buffer_ + bytesUsed_, data, length);
  bytesUsed_ += length;
  return true;
}

// `*full` is set to true but not reset here, so the caller must clear it first. The limits are
// tested before anything is copied, and the message joins its group at the very end, so a failed
// copy leaves no half-filled message visible.
int ListenerResultSet::AddMessage(ListenerResultSetFeed *feed, ByteSlice key, ByteSlice value,
                                  ByteSlice producer, int64_t offset, int64_t timestamp,
                                  int32_t timestampType, const HeaderSlice *headers,
                                  uint32_t headerCount, int64_t rowBaseOffset, int32_t rowValue,
                                  int64_t rowTimestamp, bool *full) {
  const uint64_t k = key.length, v = value.length, u = bytesUsed_;
  uint64_t h = 0;
  for (uint32_t i = 0; i < headerCount; ++i) h += headers[i].key.length + headers[i].value.length;
  // Headers are left out of this sum. With 131000 bytes held, a message of 110 bytes makes 131110
  // and is refused; in an empty set a message of 200000 bytes passes this test.
  if (u > 0 && fetchMinBytes_ <= static_cast<int32_t>(kMinProducerBytes) &&
      u + k + v > kMinProducerBytes) {
    *full = true;
    return kFull;
  }
  // The first message is taken even if it alone exceeds the limit, as it would otherwise never be
  // delivered. The call can then return 0 with `*full` true.
  if (u + k + v + h > static_cast<uint64_t>(fetchMaxBytes_)) {
    *full = true;
    if (u > 0) return kFull;
  }
  // Leaves `*full` alone, because other partitions may still have room. The first message of a
  // group is exempt, so an oversized one still gets through.
  if (feed->bytes > 0 &&
      static_cast<uint64_t>(feed->bytes) + k + v + h > static_cast<uint64_t>(maxPartitionBytes_)) {
    return kFull;
  }
  if (maxRecords_ != -1 && numRecords >= maxRecords_) {
    *full = true;
    return kFull;
  }
  if (oneMessage_) TESK_CHECK_TEXT(feed->messageCount() == 0, "!resultFeed->getMessageInfo()");
  // Groups keep pointers to these records, so they must not move: arena memory, or the set's
  // single_ member in the one-message set.
  MessageInfo *info = oneMessage_ ? &single_ : new (arena_.Allocate(sizeof(MessageInfo)))
                                                   MessageInfo();
  // single_ is reused, and an earlier attempt that ran out of memory may have left lengths or
  // offsets in it.
  if (oneMessage_) single_ = MessageInfo();
  if (k > 0 && !AppendBytes(key.data, key.length, &info->keyOffset)) return kNoMemory;
  info->keyLength = key.length;
  if (v > 0 && !AppendBytes(value.data, value.length, &info->valueOffset)) return kNoMemory;
  info->valueLength = value.length;
  if (producer.length > 0 && collectProducer_) {
    // A run of messages from the same producer shares one copy: two in a row from "abc" append
    // four bytes once and carry the same offset. The comparison uses an arena copy because the
    // shared buffer can move. The closing zero byte is stored but not counted in producerLength.
    if (lastProducer_ == nullptr || lastProducerLength_ != producer.length ||
        std::memcmp(lastProducer_, producer.data, producer.length) != 0) {
      auto *copy = static_cast<uint8_t *>(arena_.AllocateUnaligned(producer.length + 1));
      std::memcpy(copy, producer.data, producer.length);
      copy[producer.length] = 0;
      uint32_t at = 0;
      if (!AppendBytes(copy, producer.length + 1, &at)) return kNoMemory;
      lastProducer_ = copy;
      lastProducerLength_ = producer.length;
      lastProducerOffset_ = static_cast<int32_t>(at);
    }
    info->producerOffset = lastProducerOffset_;
    info->producerLength = static_cast<int32_t>(producer.length);
  }
  if (headerCount > 0) {
    MessageHeaderInfo *table = nullptr;
    if (oneMessage_) {
      // assign replaces the headers of any earlier message with zeroed entries; the vector belongs
      // to the set, so the table lives as long as the message does.
      extraHeaders_.assign(headerCount, MessageHeaderInfo());
      table = extraHeaders_.data();
    } else {
      auto *at = static_cast<MessageHeaderInfo *>(
          arena_.Allocate(sizeof(MessageHeaderInfo) * headerCount));
      for (uint32_t i = 0; i < headerCount; ++i) new (at + i) MessageHeaderInfo();
      table = at;
    }
    for (uint32_t i = 0; i < headerCount; ++i) {
      uint32_t at = 0;
      table[i].keyLength = static_cast<int32_t>(headers[i].key.length);
      if (headers[i].key.length > 0) {
        if (!AppendBytes(headers[i].key.data, headers[i].key.length, &at)) return kNoMemory;
        table[i].keyOffset = static_cast<int32_t>(at);
      }
      table[i].valueLength = static_cast<int32_t>(headers[i].value.length);
      if (headers[i].value.length > 0) {
        if (!AppendBytes(headers[i].value.data, headers[i].value.length, &at)) return kNoMemory;
        table[i].valueOffset = static_cast<int32_t>(at);
      }
    }
    info->headers = table;
    info->numHeaders = static_cast<int32_t>(headerCount);
  }
  info->offset = offset;
  info->timestamp = timestamp;
  info->timestampType = timestampType;
  info->rowBaseOffset = rowBaseOffset;
  info->rowValue = rowValue;
  info->rowTimestamp = rowTimestamp;
  feed->Add(info);
  // Producer texts are not charged to the partition, though they do raise bytesUsed_ and so count
  // towards the limits of the whole set.
  feed->bytes += static_cast<int32_t>(k + v + h);
  ++numRecords;
  return 0;
}

// Appends the names to the shared buffer on each call, which may move it, so buffer() has to be
// read afterwards.
void ListenerResultSet::Flatten(std::vector<int64_t> *words) {
  words->clear();
  const std::vector<ListenerResultSetFeed *> reported = ReportedInTableOrder();
  // The first pass counts the words so that the second fills the vector without reallocating. One
  // group with two messages, one of them with three headers, takes 7 + 20 + 12 = 39 words.
  size_t total = 0;
  for (ListenerResultSetFeed *feed : reported) {
    TESK_TRACE(StreamsClient, Debug, "Number of elements %d", feed->messageCount());
    total += 7 + 10 * feed->messageCount();
    for (uint32_t i = 0; i < feed->messageCount(); ++i) {
      total += 4 * static_cast<size_t>(feed->message(i)->numHeaders);
    }
  }
  TESK_TRACE(StreamsClient, Debug, "Allocating buffer of size %d", static_cast<int>(total));
  words->reserve(total);
  for (ListenerResultSetFeed *feed : reported) {
    TolvanTopicFeed *partition = feed->partition();
    partition->InitShortNames();
    const std::string_view stream = partition->shortStreamName();
    const std::string &topic = partition->topicName();
    uint32_t streamAt = 0, topicAt = 0;
    if (!stream.empty()) {
      AppendBytes(reinterpret_cast<const uint8_t *>(stream.data()),
                  static_cast<uint32_t>(stream.size()), &streamAt);
    }
    if (!topic.empty()) {
      AppendBytes(reinterpret_cast<const uint8_t *>(topic.data()),
                  static_cast<uint32_t>(topic.size()), &topicAt);
    }
    auto put = [words](std::initializer_list<int64_t> values) {
      words->insert(words->end(), values);
    };
    put({static_cast<int64_t>(stream.size()), int64_t{streamAt}, static_cast<int64_t>(topic.size()),
         int64_t{topicAt}, int64_t{partition->feedId()}, int64_t{feed->error()},
         int64_t{feed->messageCount()}});
    for (uint32_t i = 0; i < feed->messageCount(); ++i) {
      const MessageInfo &m = *feed->message(i);
      put({m.offset, m.timestamp, int64_t{m.timestampType}, int64_t{m.keyLength},
           int64_t{m.keyOffset}, int64_t{m.valueLength}, int64_t{m.valueOffset},
           int64_t{m.producerLength}, int64_t{m.producerOffset}, int64_t{m.numHeaders}});
      for (int32_t h = 0; h < m.numHeaders; ++h) {
        const MessageHeaderInfo &header = m.headers[h];
        put({int64_t{header.keyLength}, int64_t{header.keyOffset}, int64_t{header.valueLength},
             int64_t{header.valueOffset}});
      }
    }
  }
}

// The base constructor just stores the address of inline_, so passing it before the member's own
// lifetime starts is fine. A message that outgrows it moves to a malloc block of at least 131072
// bytes.
OneMessageListenerResultSet::OneMessageListenerResultSet(ListenerImpl *listener)
    : ListenerResultSet(listener, OneMessage(), inline_, sizeof inline_) {
  TESK_CHECK_TEXT(maxRecords_ == 1 && initialBuffer_ != nullptr,
                  "(nMsgs == 1) && (maxBuf != NULL)");
}

// Releases the group here; the base destructor's own ReleaseFeeds then has nothing left to do.
OneMessageListenerResultSet::~OneMessageListenerResultSet() {
  TESK_TRACE(StreamsClient, Debug, "--- ~OneMessageListenerResultSet called ---");
  ReleaseFeeds();
  current_ = nullptr;
}

ListenerResultSetFeed *OneMessageListenerResultSet::LookupOrCreateFeed(TolvanTopicFeed *partition,
                                                                      FeedBuffer *feed) {
  TESK_TRACE(StreamsClient, Debug,
             "OneMessageListenerResultSet::LookupOrCreateFeed called for[%s] TopicFeedId %d",
             partition->topicName(), partition->feedId());
  // The set's one group is made anew for each partition; a poll asks for
  // another only while the set holds nothing.
  TESK_CHECK_TEXT(current_ == nullptr || (current_->messageCount() == 0 && current_->error() == 0),
                  "(resultFeed_[0]->getMessageInfo() == NULL) && (resultFeed_[0]->error() == 0)");
  // Destroys the previous group and drops its feed buffer reference, so a pointer from an earlier
  // call is no longer valid. feedMap_ is not used by this set.
  feeds_.clear();
  feeds_.push_back(std::make_unique<ListenerResultSetFeed>(this, partition, feed, true));
  current_ = feeds_.back().get();
  return current_;
}

// At most one group exists, so the bucket ordering of the general set is not needed.
void OneMessageListenerResultSet::GetRecords(ListenerResultSetFeed ***records, uint32_t *count) {
  handedOut_.clear();
  if (current_ != nullptr && Reported(*current_)) handedOut_.push_back(current_);
  *count = static_cast<uint32_t>(handedOut_.size());
  *records = handedOut_.empty() ? nullptr : handedOut_.data();
  recordsHandedOut_ += static_cast<int32_t>(handedOut_.size());
}

}  // namespace tesk
