/*
 * Applies topic metadata to a producer's topic entry and hands out its partitions' send buffers.
 * Update compares the new metadata with what was last applied and decides whether the present
 * buffers stay; its caller then creates buffers from the index it reports. Dropping takes two
 * steps: under the mutex buffers are closed and moved to a side list, and after unlocking
 * ReleaseDropped flushes and releases them. Lookups run under the mutex and return a buffer with
 * an added reference, which the caller must give back.
 */
#include "streams/producer/producer_topic_entry.h"

#include <algorithm>
#include <cstdlib>

#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/producer/send_buffer.h"
#include "streams/tolvan_topic_feed.h"
#include "streams/topic_names.h"

namespace tesk {

namespace {

// Yields 0 to 32767, so the first partition for keyless records varies.
int64_t RandomStart() { return std::rand() % 32768; }

}  // namespace

ProducerTopicEntry::ProducerTopicEntry(std::string fullName, const PlainFid &streamFid)
    : roundRobinCounter(RandomStart()), fullName_(std::move(fullName)), streamFid_(streamFid) {
  size_t colon = 0;
  size_t topicLength = 0;
  if (ParseTopicFullName(fullName_, &colon, &topicLength, nullptr) == 0) {
    // Both views point into fullName_, a const member of an entry that cannot be copied, so they
    // stay valid as long as the entry does.
    streamName_ = std::string_view(fullName_).substr(0, colon);
    topicName_ = std::string_view(fullName_).substr(colon + 1, topicLength);
  }
}

void ProducerTopicEntry::Ref() {
  const int32_t before = refs_.fetch_add(1);
  // A count of zero means deletion has begun, so a new reference may only be taken while another
  // is known to exist.
  TESK_CHECK_TEXT(before > 0, "ref_ > 0");
}

void ProducerTopicEntry::Unref() {
  const int32_t left = refs_.fetch_sub(1) - 1;
  TESK_CHECK_TEXT(left >= 0, "newCnt >= 0");
  if (left == 0) delete this;
}

void ProducerTopicEntry::Update(int32_t uniq, bool deleted, int64_t seq,
                                const std::vector<int32_t> &feeds,
                                const fs::TolvanTopicMetaEntryTag *newTag, int32_t ttype,
                                int32_t *firstNew, void *) {
  *firstNew = numPartitions;
  // A changed uniq or a deletion makes all present buffers useless, so the entry starts again from
  // zero partitions. A deleted topic stops there and gets no feeds.
  if (uniq != topicUniq || deleted) {
    DropSendBuffers();
    feedIds.clear();
    numPartitions = 0;
    roundRobinCounter.store(RandomStart());
    isDeleted = deleted;
    *firstNew = 0;
    if (deleted) {
      updateSeq = seq;
      topicUniq = uniq;
      return;
    }
  }
  if (uniq != topicUniq || seq != updateSeq) {
    // Buffers survive only if the old feed ids are a prefix of the new ones. Going from {5, 6} to
    // {5, 6, 7} keeps two buffers and reports 2 as the first new index; going to {5, 9} drops both
    // and reports 0.
    const bool extends = feeds.size() >= feedIds.size() &&
                         std::equal(feedIds.begin(), feedIds.end(), feeds.begin());
    if (!extends) {
      *firstNew = 0;
      DropSendBuffers();
    }
    feedIds = feeds;
    numPartitions = static_cast<int32_t>(feedIds.size());
  }
  updateSeq = seq;
  topicUniq = uniq;
  timestampType.store(ttype);
  if (newTag != nullptr) tag = *newTag;
}

void ProducerTopicEntry::UpdateFromMetaEntry(const fs::TolvanTopicMetaEntry &meta,
                                             int32_t *firstNew, void *env) {
  const std::vector<int32_t> feeds(meta.feedids().begin(), meta.feedids().end());
  Update(meta.topicuniq(), meta.isdeleted(), meta.updateseq(), feeds,
         meta.has_tag() ? &meta.tag() : nullptr, meta.ttype(), firstNew, env);
}

void ProducerTopicEntry::DropSendBuffers() {
  while (!sendBuffers.empty()) {
    TolvanSendBuffer *buffer = sendBuffers.back();
    sendBuffers.pop_back();
    buffer->MarkClosed();
    dropped_.push_back(buffer);
  }
}

void ProducerTopicEntry::ReleaseDropped(void *env) {
  std::vector<TolvanSendBuffer *> buffers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The swap under the lock gives each dropped buffer to one caller only, even if two threads
    // release at once.
    buffers.swap(dropped_);
  }
  // A handle may keep a dropped buffer: it is emptied now, so that nothing
  // waits in it and it never needs the producer again.
  for (TolvanSendBuffer *buffer : buffers) {
    buffer->Flush(env);
    buffer->Unref(env);
  }
}

void ProducerTopicEntry::Close(void *env) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    DropSendBuffers();
  }
  // Runs after the block above has unlocked, because ReleaseDropped locks the same non-recursive
  // mutex.
  ReleaseDropped(env);
}

void ProducerTopicEntry::CollectSendBuffers(std::vector<TolvanSendBuffer *> *list) {
  std::lock_guard<std::mutex> lock(mutex);
  for (TolvanSendBuffer *buffer : sendBuffers) {
    buffer->Ref();
    list->push_back(buffer);
  }
}

void ProducerTopicEntry::CountSendBuffersWithData(int32_t *count) {
  std::lock_guard<std::mutex> lock(mutex);
  for (TolvanSendBuffer *buffer : sendBuffers) {
    if (buffer->HeldBytes() > 0) ++*count;
  }
}

TolvanSendBuffer *ProducerTopicEntry::GetSendBufferAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= sendBuffers.size()) {
    TESK_TRACE(StreamsProducer, Error, "Partition id is out of bounds, got %d, numPartitions %d",
               index, numPartitions);
    return nullptr;
  }
  TolvanSendBuffer *buffer = sendBuffers[static_cast<size_t>(index)];
  buffer->Ref();
  return buffer;
}

}  // namespace tesk

namespace tesk {

int ProducerTopicEntry::GetSendBufferForPartition(int32_t index, bool explicitIndex,
                                                  TolvanTopicFeed *handle, TolvanSendBuffer **out) {
  *out = nullptr;
  if (index < 0) {
    TESK_TRACE(StreamsProducer, Error, "Partition id cannot be negative, %d", index);
    return kInvalid;
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (explicitIndex && index >= numPartitions) {
    TESK_TRACE(StreamsProducer, Error, "Partition id is out of bounds, got %d, numPartitions %d",
               index, numPartitions);
    return kInvalid;
  }
  // Must precede the modulo, which would otherwise divide by zero.
  if (numPartitions == 0) return kInvalid;
  // Folds a non-explicit index into range: 10 with 4 partitions becomes 2.
  index %= numPartitions;
  *out = GetSendBufferAt(index);
  if (*out == nullptr) return kInvalid;
  if (handle != nullptr && handle->sendBufferAllowed()) {
    handle->SetProducerPartition(index, feedIds[static_cast<size_t>(index)]);
  }
  return 0;
}

int ProducerTopicEntry::GetRoundRobinSendBuffer(TolvanSendBuffer **out) {
  *out = nullptr;
  const int64_t old = roundRobinCounter.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex);
  if (numPartitions == 0) return kInvalid;
  // With 3 partitions the span is 192: an old count of 62 gives 63 / 64 = 0, 63 gives partition 1,
  // and 191 wraps to partition 0.
  const int64_t span = static_cast<int64_t>(numPartitions) * 64;
  *out = GetSendBufferAt(static_cast<int32_t>(((old + 1) % span) / 64));
  return *out != nullptr ? 0 : kInvalid;
}

}  // namespace tesk
