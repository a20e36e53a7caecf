// The send path: a record claims its bytes, finds its topic entry (met
// for the first time: fetched or created), its partition (named, by key
// hash, or sticky round robin) and that partition's send buffer.
#include "streams/producer/producer_send.h"

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/producer/producer_topic_entry.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/stream_clusters.h"
#include "streams/tolvan_topic_feed.h"
#include "streams/topic_names.h"

namespace tesk {

namespace {

// An arithmetic right shift of the 32 bits (the sign bit copied in).
uint32_t ShiftRightSigned(uint32_t x, int n) {
  // With n 24, 0x80000000 gives 0x80 from the plain shift, and the mask fills the top 24 bits:
  // 0xffffff80. n must be 0 to 31.
  return (x >> n) | ((x & 0x80000000u) != 0 ? ~(0xffffffffu >> n) : 0u);
}

}  // namespace

// Hashes the key with Murmur2, but with shifts that copy the sign bit where the usual form shifts
// in zeros. The result is a 31-bit hash, not yet a partition number. Changing a constant or a
// shift would send existing keys to other partitions.
int32_t Murmur2Partition(const uint8_t *key, int32_t length) {
  constexpr uint32_t m = 0x5bd1e995;
  uint32_t h = 0x9747b28cu ^ static_cast<uint32_t>(length);
  const int32_t blocks = length / 4;
  for (int32_t i = 0; i < blocks; ++i) {
    const uint8_t *b = key + 4 * i;
    // Put together byte by byte, so the hash does not depend on the machine's byte order or the
    // key's alignment.
    uint32_t k = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    k *= m;
    k ^= ShiftRightSigned(k, 24);
    k *= m;
    h *= m;
    h ^= k;
  }
  const uint8_t *tail = key + 4 * blocks;
  // For 7 bytes one block is mixed above and bytes 4 to 6 fall through all three cases, with one
  // multiply at the end; with no bytes left over, nothing is mixed in.
  switch (length % 4) {
    case 3:
      h ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= tail[0];
      h *= m;
      break;
    default:
      break;
  }
  h ^= ShiftRightSigned(h, 13);
  h *= m;
  h ^= ShiftRightSigned(h, 15);
  // Without the sign bit the hash is never negative, so it cannot be mistaken for
  // kChoosePartition.
  return static_cast<int32_t>(h & 0x7fffffffu);
}

int TolvanProducer::GetPartitionAndSendBuffer(ProducerRecordCommon *record,
                                              ProducerTopicEntry *entry,
                                              TolvanSendBuffer **out) {
  const int32_t partition = record->GetPartition();
  TolvanTopicFeed *handle = record->GetTopicPartition();
  int err = 0;
  // A key of length 0 counts as no key, so such records go round robin.
  if (partition == ProducerRecordCommon::kChoosePartition && record->GetKeyLength() > 0) {
    const int32_t hash = Murmur2Partition(record->GetKey(), record->GetKeyLength());
    err = entry->GetSendBufferForPartition(hash, false, handle, out);
    TESK_TRACE(StreamsProducer, Debug,
               "GetPartitionAndSendBuffer: key-hash based partition %d, err %d", hash, err);
  } else if (partition == ProducerRecordCommon::kChoosePartition) {
    err = entry->GetRoundRobinSendBuffer(out);
    TESK_TRACE(StreamsProducer, Debug,
               "GetPartitionAndSendBuffer: roundrobin sticky partition %d, err %d", -1, err);
  } else {
    err = entry->GetSendBufferForPartition(partition, true, handle, out);
    TESK_TRACE(StreamsProducer, Debug,
               "GetPartitionAndSendBuffer: partition %d, err %d, should cache %d", partition, err,
               handle != nullptr && handle->sendBufferAllowed() ? 1 : 0);
  }
  return err;
}

// On success the caller owns a reference to the buffer in `out` and must Unref it; on failure
// `out` is null.
int TolvanProducer::GetTopicEntryAndSendBuffer(ProducerRecordCommon *record, void *env,
                                               TolvanSendBuffer **out) {
  *out = nullptr;
  std::string name(record->GetTopicName());
  ProducerTopicEntry *entry = nullptr;
  {
    // Lookup and Ref share one hold of the lock, so the table cannot drop its reference to the
    // entry in between.
    std::lock_guard<std::mutex> lock(topicLock_);
    auto it = topicTable_.find(name);
    // Just a miss without a handle pays for parsing and stripping the name; the second lookup uses
    // the form without the cluster prefix.
    if (it == topicTable_.end() && record->GetTopicPartition() == nullptr) {
      size_t colon = 0;
      size_t topicLength = 0;
      if (ParseTopicFullName(name, &colon, &topicLength, nullptr) != 0) {
        TESK_TRACE(StreamsProducer, Error, "Send: invalid topic %s, err %d", name, kInvalid);
        return kInvalid;
      }
      std::string_view stripped;
      StripClusterPrefix(name, &stripped);
      name.assign(stripped);
      it = topicTable_.find(name);
    }
    if (it != topicTable_.end()) {
      std::lock_guard<std::mutex> entryLock(it->second->mutex);
      // An entry marked deleted counts as not found, so the topic is fetched anew below.
      if (!it->second->isDeleted) {
        entry = it->second;
        entry->Ref();
      }
    }
  }
  if (entry == nullptr) {
    TESK_TRACE(StreamsProducer, Debug, "Send: auto-creating topic %s", name);
    // Runs with topicLock_ released, so a slow fetch does not stop sends to other topics.
    const int err = FetchTopicMetadatAndPossiblyCreateTopic(name, true, &entry, nullptr, env);
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error, "Send: fetch topic metadata and create failed, err %d",
                 err);
      return err;
    }
  }
  const int err = GetPartitionAndSendBuffer(record, entry, out);
  entry->Unref();
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error, "Send: invalid partition id received.");
    if (*out != nullptr) (*out)->Unref(env);
    *out = nullptr;
  }
  return err;
}

int TolvanProducer::Send(ProducerRecordCommon *record, ProducerRecordCallback callback,
                         void *context, void *env, bool block) {
  // The null check comes first, since IsExpiryMarker is called on the record. Expiry markers may
  // still be sent while shutting down; a null callback is accepted only with an env.
  if (record == nullptr || (callback == nullptr && env == nullptr) ||
      (shuttingDown_.load() && !record->IsExpiryMarker())) {
    TESK_TRACE(StreamsProducer, Error,
               "Send:  invalid inputs record (%lu), cb (%lu), env (%lu), shuttingDown_ (%lu)",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record)),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callback)),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(env)),
               static_cast<unsigned long>(shuttingDown_.load()));
    return kInvalid;
  }
  if (env == nullptr && record->GetValueLength() > config().messageMaxBytes()) {
    TESK_TRACE(StreamsProducer, Error, "Send:  message size too big (%d), configued Max size (%d)",
               record->GetValueLength(), config().messageMaxBytes());
    return kTooBig;
  }
  StartThreads();
  // Added in 64 bits, since two large 32-bit lengths could overflow. A record of size 0, such as
  // an expiry marker, claims 1 byte.
  const int64_t size =
      static_cast<int64_t>(record->GetKeyLength()) + static_cast<int64_t>(record->GetValueLength());
  int err = bufferPool_.Claim(static_cast<uint64_t>(size > 0 ? size : 1), &record->claim, block);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error,
               "Send failed: Error %d, Message too large: keySz %lu, valueSz %lu or            "
               "producer buffer is full. Buffer memory %lu",
               err, static_cast<unsigned long>(record->GetKeyLength()),
               static_cast<unsigned long>(record->GetValueLength()),
               static_cast<unsigned long>(bufferPool_.maxSz()));
    BufferPool::ReleaseBatchClaim(&record->claim);
    return err;
  }
  TESK_TRACE(StreamsProducer, Debug, "Send: Got claim for record %lu",
             static_cast<unsigned long>(record->claim.bytes));
  TolvanTopicFeed *handle = record->GetTopicPartition();
  TolvanSendBuffer *sendBuffer = nullptr;
  if (handle != nullptr) {
    handle->InitShortNames();
    sendBuffer = handle->GetSendBuffer();
  }
  record->completion.record = record;
  record->completion.callback = callback;
  record->completion.context = context;
  record->completion.next = nullptr;
  // A buffer the topic dropped meanwhile refuses the record: it goes to
  // the topic's new buffer. A handle may have served another producer: its
  // buffer is used only by the producer that made it.
  for (int attempt = 0;; ++attempt) {
    // Also the retry path: a buffer that refused the record is closed, so it is released here and
    // replaced.
    if (sendBuffer == nullptr || sendBuffer->owner() != this || sendBuffer->closed()) {
      TESK_TRACE(StreamsProducer, Debug, "Send: sendbuffer for topic is either new or not cached");
      if (sendBuffer != nullptr) sendBuffer->Unref(env);
      err = GetTopicEntryAndSendBuffer(record, env, &sendBuffer);
      if (err != 0) {
        // `sendBuffer` is null after a failed lookup, so the claim is all there is to give back.
        BufferPool::ReleaseBatchClaim(&record->claim);
        return err;
      }
      if (handle != nullptr) handle->SetSendBuffer(sendBuffer, env);
    }
    err = sendBuffer->AddRecord(&record->completion, env);
    // kInvalid alone is final; it is retried just when the buffer was closed, for at most four
    // AddRecord calls in all (attempts 0 to 3).
    const bool dropped = err == kInvalid && sendBuffer->closed() && attempt < 3;
    if (!dropped) break;
  }
  // After a successful AddRecord the record may already be completed and destroyed by its
  // callback, so from here it is touched only on failure.
  sendBuffer->Unref(env);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error, "AddRecord failed. %d", err);
    // The record never reached a batch: its claim goes back now, so that a
    // sender resending it cannot leak claims until senders block.
    BufferPool::ReleaseBatchClaim(&record->claim);
  }
  return err;
}

}  // namespace tesk
