// A producer's topic entries: a topic met for the first time is fetched,
// or created when the stream allows it, and entered once into the topic
// table (two threads that race for it keep the first entry).
#include "platform/api_common_error_string.h"
#include "fs/inode/inode.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/producer/producer_topic_entry.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/row_keys.h"
#include "streams/stream_clusters.h"
#include "streams/topic_names.h"

namespace tesk {

namespace {

// The first format must take two strings, name and path, and the second only the name.
void LogFamilies(const char *withPath, const char *withoutPath,
                 const fs::TolvanTopicMetaEntryTag &tag) {
  for (const fs::ColumnFamily &family : tag.columnfamilies()) {
    if (family.has_jpath()) {
      TESK_TRACE(StreamsProducer, Debug, withPath, family.name(), family.jpath());
    } else {
      TESK_TRACE(StreamsProducer, Debug, withoutPath, family.name());
    }
  }
}

std::string UuidText(const std::string &uuid) {
  // Any other length gives an empty text, which also keeps the reads up to b[15] inside the
  // string.
  if (uuid.size() != 16) return std::string();
  // 32 hex digits, 4 dashes and the terminating null.
  char text[37];
  // Unsigned bytes keep each %02x at two digits; a negative char would be widened to eight and
  // overrun the layout.
  const auto *b = reinterpret_cast<const unsigned char *>(uuid.data());
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

}  // namespace

// Appends buffers for partitions `first` up to numPartitions, so Update must already have set the
// feed ids and count, and `first` must be the index it reported. The caller holds the entry's
// mutex, or the entry is not shared yet. The list owns one reference to each buffer, which
// ReleaseDropped later gives up.
void TolvanProducer::CreateSendBuffers(ProducerTopicEntry *entry, int32_t first,
                                       FennClient *client) {
  const bool countSlot = MessageCountSlot(client);
  for (int32_t i = first; i < entry->numPartitions; ++i) {
    const int32_t feed = entry->feedIds[static_cast<size_t>(i)];
    StreamRowKey key;
    if (!MakeFeedRowKeyWithFiller(nullptr, entry->topicName(), feed,
                                  static_cast<uint32_t>(entry->topicUniq), countSlot, &key)) {
      continue;  // a feed id no key can hold; its records find no buffer
    }
    // The key's bytes are copied before the key is freed, as the view only refers to them.
    std::string rowKey(key.view());
    FreeStreamRowKey(nullptr, &key);
    entry->sendBuffers.push_back(new TolvanSendBuffer(
        entry->fullName(), entry->colon(), std::move(rowKey), i, feed, this, entry,
        config().parallelFlushersPerPartition()));
  }
}

// Builds a complete entry privately, with no lock held during the stream calls, and only then
// enters it in the table or merges it into the entry already there. On success `*out` carries a
// reference for the caller besides the table's own; on failure it stays null and the table is
// unchanged.
int TolvanProducer::FetchTopicMetadatAndPossiblyCreateTopic(const std::string &name, bool create,
                                                             ProducerTopicEntry **out,
                                                             int32_t *topicUniq, void *env,
                                                             const TopicCreation *creation) {
  *out = nullptr;
  if (name.empty()) return kInvalid;
  size_t colon = 0;
  size_t topicLength = 0;
  if (ParseTopicFullName(name, &colon, &topicLength, nullptr) != 0) {
    TESK_TRACE(StreamsProducer, Error, "failed parsing stream/topic(%s) error(%d)", name, kInvalid);
    return kInvalid;
  }
  const std::string streamPath = name.substr(0, colon);
  const std::string topic = name.substr(colon + 1, topicLength);
  CachedStream *stream = nullptr;
  int err = OpenStreamAndCache(streamPath, true, &stream);
  if (err != 0) {
    TESK_TRACE(StreamsProducer, Error,
               "FetchTopicMetadatAndPossiblyCreateTopic: error opening stream %s (%d)", streamPath,
               err);
    return err;
  }
  // The entry starts with one reference. It becomes the table's if the entry is entered, and is
  // dropped on failure or when another thread's entry wins.
  auto *entry = new ProducerTopicEntry(name, stream->inode->primaryFid());
  fs::TolvanTopicMetaEntry meta;
  if (create) {
    const TopicCreation none;
    const TopicCreation &details = creation != nullptr ? *creation : none;
    err = CreateOrEditTopic(streamPath, topic, details.numPartitions, fs::NoTimestampType, true,
                            details.families, details.upstream, details.useExistingTopic,
                            details.cdc, &meta);
    // An existing topic is a success for a plain create, so racing creators all get it. With an
    // upstream given, kExists remains an error and is returned.
    if (err == kExists) {
      TESK_TRACE(StreamsProducer, Debug, "Adding a topic (%s) that already exists", name);
      if (details.upstream == nullptr) {
        err = 0;  // the meta entry is the existing topic's
      } else {
        TESK_TRACE(StreamsProducer, Error,
                   "Adding a topic (%s) that already exists, and failed to reuse it. "
                   "useExistingTopic flag (%s)",
                   name, details.useExistingTopic ? "true" : "false");
      }
    } else if (err == 1) {
      TESK_TRACE(StreamsProducer, Error,
                 "Cannot send to a topic (%s) that doesn't exist. Can't create topic, "
                 "autoCreateTopics disabled.",
                 name);
    } else if (err != 0) {
      TESK_TRACE(StreamsProducer, Error, "Unexpected error while creating topic %s, err %s (%lld)",
                 name, ApiCommonErrorString(err), static_cast<long long>(err));
    }
    if (err != 0 && err != kExists) {
      TESK_TRACE(StreamsProducer, Error,
                 "FetchTopicMetadatAndPossiblyCreateTopic: create topic failed %d", err);
    }
  } else {
    err = FetchTopicMetaEntry(stream, true, TopicMetaRowKeyText(topic), false, &meta);
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error,
                 "FetchTopicMetadatAndPossiblyCreateTopic: fetch topic (%s) failed %d", name, err);
    } else if (meta.isdeleted()) {
      TESK_TRACE(StreamsProducer, Error, "fetch topic %s failed, it is deleted", name);
      // A deleted topic still has a meta entry, so the successful fetch is turned into an error
      // here.
      err = kNoEntry;
    }
  }
  if (err != 0) {
    // Drops the only reference and so deletes the entry; no send buffers exist yet, so there is
    // nothing to close.
    entry->Unref();
    CloseStream(stream, err);
    return err;
  }
  if (meta.has_tag()) {
    LogFamilies("meta entry family(%s) has jsonpath(%s)", "meta entry family(%s) has no jsonpath",
                meta.tag());
  }
  if (topicUniq != nullptr) *topicUniq = meta.topicuniq();
  int32_t firstNew = 0;
  // Needs no lock: no other thread can reach this entry before it is in the table.
  entry->UpdateFromMetaEntry(meta, &firstNew, env);
  CreateSendBuffers(entry, 0, stream->client());
  ProducerTopicEntry *discard = nullptr;
  ProducerTopicEntry *updated = nullptr;
  {
    // The lookup and the insertion share one hold of the lock, so two threads cannot both enter
    // the name. The entry mutex is taken inside topicLock_; taking them in the opposite order
    // elsewhere could deadlock.
    std::lock_guard<std::mutex> lock(topicLock_);
    auto it = topicTable_.find(name);
    ProducerTopicEntry *existing = it != topicTable_.end() ? it->second : nullptr;
    if (existing != nullptr) {
      TESK_TRACE(StreamsProducer, Debug, "Send: some other thread created the same topic");
    }
    // The same name on the same stream keeps the existing entry, along with its buffers and
    // whatever they hold, and applies the fetched state to it. If it knew 2 partitions and the
    // fetch found 4 with the same first two feeds, only buffers 2 and 3 are created.
    if (existing != nullptr && existing->streamFid() == entry->streamFid()) {
      std::lock_guard<std::mutex> entryLock(existing->mutex);
      existing->Update(entry->topicUniq, entry->isDeleted, entry->updateSeq, entry->feedIds,
                       &entry->tag, entry->timestampType.load(), &firstNew, env);
      CreateSendBuffers(existing, firstNew, stream->client());
      updated = existing;
      discard = entry;
      // From here on `entry` is the one in the table, so the caller's reference below is taken on
      // it and not on the discarded one.
      entry = existing;
    } else {
      TESK_TRACE(StreamsProducer, Info, "Creating sendbuffers for topic %s, topic entry %p", name,
                 static_cast<const void *>(entry));
      if (existing != nullptr) {
        // The stream was replaced: the new entry takes the name.
        discard = existing;
        it->second = entry;
      } else {
        topicTable_.emplace(name, entry);
      }
    }
    LogFamilies("producer entry family(%s) has jsonpath(%s)",
                "producer entry family(%s) has no jsonpath", entry->tag);
    // Taken under the topic lock, since once it is released another thread may remove the entry
    // and drop the table's reference.
    entry->Ref();  // the caller's
  }
  // A discarded entry's send buffers (holding nothing yet) go outside the
  // topic lock.
  if (updated != nullptr) updated->ReleaseDropped(env);
  if (discard != nullptr) {
    discard->Close(env);
    // Deletes an entry that lost the race; a replaced one lives on until its other holders let go.
    discard->Unref();
  }
  CloseStream(stream, 0);
  *out = entry;
  return 0;
}

// Answers from the table when it can and otherwise fetches the topic, creating it if `create` is
// set. The count and uniq are zeroed first, so they read 0 on every error.
int TolvanProducer::GetTopicInfo(const std::string &fullName, int32_t *numPartitions,
                                 int32_t *topicUniq, fs::TolvanTopicMetaEntryTag *tagOut,
                                 bool create, bool forceRefresh, void *env) {
  *numPartitions = 0;
  if (topicUniq != nullptr) *topicUniq = 0;
  if (fullName.empty()) {
    TESK_TRACE(StreamsProducer, Error, "Cannot get number of partitions for empty topic name");
    return kInvalid;
  }
  std::string_view stripped;
  StripClusterPrefix(fullName, &stripped);
  // The table is searched by the name without its cluster prefix, so spellings that differ only in
  // that prefix share one entry.
  const std::string name(stripped);
  ProducerTopicEntry *entry = nullptr;
  ProducerTopicEntry *stale = nullptr;
  {
    std::lock_guard<std::mutex> lock(topicLock_);
    auto it = topicTable_.find(name);
    if (it != topicTable_.end() && !forceRefresh) {
      entry = it->second;
      entry->Ref();
    } else if (it != topicTable_.end()) {
      stale = it->second;
      // The table's reference moves to `stale`. If the fetch below fails, the name stays out of
      // the table and the next call fetches again.
      topicTable_.erase(it);
      TESK_TRACE(StreamsProducer, Debug, "remove stale topic entry for %s", name);
    }
  }
  if (stale != nullptr) {
    // Closing flushes buffers, which may run record callbacks, so it waits until the topic lock is
    // released.
    stale->Close(env);
    stale->Unref();
  }
  if (entry == nullptr) {
    const int err = FetchTopicMetadatAndPossiblyCreateTopic(name, create, &entry, nullptr, env);
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error, "Cannot get number of partitions, err %d", err);
      return err;
    }
    if (entry == nullptr) {
      TESK_TRACE(StreamsProducer, Debug, "topicEntry is NULL for topic %s", name);
      return 0;
    }
  }
  int err = 0;
  {
    // Held across all the reads, so that count, uniq and tag come from the same update.
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (entry->isDeleted) {
      err = kNoEntry;
    } else {
      *numPartitions = entry->numPartitions;
      if (topicUniq != nullptr) *topicUniq = entry->topicUniq;
      if (tagOut != nullptr) {
        *tagOut = entry->tag;
        LogFamilies("family(%s) has jsonpath (%s)", "family(%s) has no jsonpath", entry->tag);
      }
      TESK_TRACE(StreamsProducer, Debug, "no topic create, read upstream uuid %s numFeeds %d",
                 UuidText(entry->tag.upstreamdesc().uuid()), entry->numPartitions);
    }
  }
  // Both ways of getting the entry, table and fetch, left one reference to give back.
  entry->Unref();
  return err;
}

// Passes `create` as true, so merely asking for the count can create a missing topic.
int TolvanProducer::GetNumPartitions(const std::string &fullName, int32_t *numPartitions,
                                     void *env) {
  return GetTopicInfo(fullName, numPartitions, nullptr, nullptr, true, false, env);
}

}  // namespace tesk
