// Reads and conditional writes of topic meta rows, and topic creation.
#include <memory>

#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/row_keys.h"
#include "streams/stream_clusters.h"
#include "streams/stream_load_time_values.h"
#include "streams/tolvan_client.h"
#include "streams/topic_meta_edit.h"
#include "streams/topic_meta_record.h"
#include "streams/topic_names.h"
#include "streams/write_conditions.h"
#include "table/json/json_record.h"
#include "table/json/json_table_client.h"
#include "table/json/json_table_ops.h"
#include "table/table_handle.h"
#include "table/table_open.h"

namespace tesk {

namespace {

// Takes the address of the string's own bytes, so the string must outlive each use of the key and
// must not be modified in the meantime.
KeyBytes Bytes(const std::string &text) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// Caps what a log line shows at 128 bytes: a 300-byte key is cut to its first 128, and a shorter
// one comes back whole.
std::string LogKey(const std::string &key) { return key.substr(0, 128); }

// A feed's offset when none could be had.
int64_t NoOffsetOf(const CachedStream *stream) {
  return MessageCountSlot(stream->client()) ? -1 : 0;
}

// The last offset of each feed of the topic being decoded into `entry`,
// from the stream server's statistics of the feed's key range; the
// no-offset value when they cannot be had. With `failures`, the result of
// each feed's statistics is appended there in feed order.
FeedOffsetSource FeedLastOffsets(TolvanClient *client, CachedStream *stream,
                                 const std::string &metaKey, const fs::TolvanTopicMetaEntry *entry,
                                 std::vector<int> *failures) {
  const int64_t none = NoOffsetOf(stream);
  std::string_view topic;
  // `topic` is a view and the closure below captures it as one, so the bytes behind it must stay
  // alive until the last call. GetTopicMetaEntry meets this by using the closure up within a
  // single decode call, while its `keys` are still held.
  if (!ParseTopicMetaRowKey(metaKey, &topic)) {
    return [none, failures](int32_t) {
      // One code is added per feed even here, so the list keeps the same length as the feeds asked
      // for.
      if (failures != nullptr) failures->push_back(22);
      return none;
    };
  }
  // `entry` is captured as a pointer and its topicuniq is read at each call, not when the closure
  // is built. The id sent is therefore whatever the decoder has stored by then, so it must be set
  // before the first offset is requested.
  return [client, stream, topic, entry, none, failures](int32_t feed) -> int64_t {
    int64_t last = none;
    const int err = client->FeedLastOffset(stream, std::string(topic), feed,
                                           static_cast<uint32_t>(entry->topicuniq()), &last);
    if (failures != nullptr) failures->push_back(err);
    return err == 0 ? last : none;
  };
}

// Reads the family `family` of the rows of `keys` into `records` (null
// for an absent row) with per-row codes; the call's error, logged.
int ReadStreamRows(TolvanClient *client, CachedStream *stream, bool setIdentity,
                   const std::vector<std::string> &keys, const std::string &family, Arena *arena,
                   std::vector<JsonRecord *> *records, int32_t **codes) {
  // Identity, open and read run in that order, and the first failure skips the rest, so the single
  // log line at the end covers all three.
  int err = setIdentity ? client->SetCallerIdentity(stream->client()) : 0;
  std::unique_ptr<JsonTableClient> table;
  if (err == 0) err = JsonTableClient::Open(stream->client(), TableOf(stream->inode), &table);
  std::vector<KeyBytes> keyBytes;
  for (const std::string &key : keys) keyBytes.push_back(Bytes(key));
  const KeyBytes path = Bytes(family);
  // Sized before the read because its data() is the output array. A failed identity or open step
  // thus leaves one null per key.
  records->assign(keys.size(), nullptr);
  if (err == 0) {
    err = JsonGetRecords(table.get(), table.get(), arena, keyBytes.data(),
                         static_cast<int>(keys.size()), &path, 1, codes, records->data(),
                         client->GetClientFlag());
  }
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "GET operation on stream %s failed with err %s (%lld)",
               stream->key, ApiCommonErrorString(err), static_cast<long long>(err));
  }
  return err;
}

void LogRowError(const std::string &key, int err) {
  TESK_TRACE(StreamsClient, Error, "GET operation for topic %s failed with err %s (%lld)",
             LogKey(key), ApiCommonErrorString(err), static_cast<long long>(err));
}

}  // namespace

// The return value covers the call as a whole, while `errors` covers each row. A failed call puts
// its error in every slot; otherwise the result is 0 even if rows failed. With three keys whose
// second row is absent, it returns 0 and `errors` holds 0, kNoEntry, 0.
int TolvanClient::GetTopicMetaEntry(CachedStream *stream, bool setIdentity,
                                    const std::vector<std::string> &keys, bool wantOffsets,
                                    std::vector<fs::TolvanTopicMetaEntry> *entries,
                                    std::vector<int> *errors,
                                    std::vector<std::vector<int>> *offsetErrors) {
  entries->assign(keys.size(), fs::TolvanTopicMetaEntry());
  errors->assign(keys.size(), 0);
  // The outer list matches `keys`, but an inner list stays empty unless its row gets as far as
  // decoding with `wantOffsets` set.
  if (offsetErrors != nullptr) offsetErrors->assign(keys.size(), {});
  // Holds the records just for this call; what the caller keeps is the protobuf entries decoded
  // from them.
  Arena arena(TagTolvan);
  std::vector<JsonRecord *> records;
  int32_t *codes = nullptr;
  const int err = ReadStreamRows(this, stream, setIdentity, keys,
                                 StreamVocabulary().topicmetafamily(), &arena, &records, &codes);
  if (err != 0) {
    errors->assign(keys.size(), err);
    return err;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    int &rowError = (*errors)[i];
    // The row's code is tested before its record, so a row that failed to read is not mistaken for
    // an absent one.
    if (codes[i] != 0) {
      rowError = codes[i];
      LogRowError(keys[i], rowError);
    } else if (records[i] == nullptr) {
      TESK_TRACE(StreamsClient, Debug, "GET operation for topic %s returned empty rec",
                 LogKey(keys[i]));
      rowError = kNoEntry;
    } else if (!DecodeTopicMetaDocument(
                   records[i]->document,
                   wantOffsets
                       ? FeedLastOffsets(this, stream, keys[i], &(*entries)[i],
                                         offsetErrors != nullptr ? &(*offsetErrors)[i] : nullptr)
                       : FeedOffsetSource([none = NoOffsetOf(stream)](int32_t) { return none; }),
                   &(*entries)[i])) {
      TESK_TRACE(StreamsClient, Error, "GET operation for topic %s returned an invalid record",
                 LogKey(keys[i]));
      rowError = kEio;
    }
  }
  return 0;
}

// `entry` must already have its feed ids, since they determine the progress entries. Only a failed
// read gives an error: an absent row or unusable statistics are logged and still return 0.
int TolvanClient::GetTopicLcStats(CachedStream *stream, const std::string &key,
                                  fs::TolvanTopicMetaEntry *entry) {
  fs::LogCompactionProgress *progress = entry->mutable_lcprogress();
  progress->Clear();
  progress->set_numfeeds(entry->feedids_size());
  // Feed ids go in before the read, because DecodeLcStats expects one prepared entry per feed.
  for (int32_t feed : entry->feedids()) progress->add_lcstats()->set_feedid(feed);
  Arena arena(TagTolvan);
  std::vector<JsonRecord *> records;
  int32_t *codes = nullptr;
  int err = ReadStreamRows(this, stream, true, {key}, StreamVocabulary().assignfamily(), &arena,
                           &records, &codes);
  if (err != 0) return err;
  if (codes[0] != 0) {
    LogRowError(key, codes[0]);
    return codes[0];
  }
  if (records[0] == nullptr) {
    TESK_TRACE(StreamsClient, Debug, "GET operation for topic %s returned empty rec",
               LogKey(key));
  } else if (!DecodeLcStats(records[0]->document, progress)) {
    TESK_TRACE(StreamsClient, Debug,
               "GET operation for topic %s returned a recordwith none/invalid logcompaction stats",
               LogKey(key));
  }
  return 0;
}

// Writes `next` only if the row is still as the caller saw it. With `old`, the stored update
// sequence must equal the old one: if 7 was read and the row now has 8, nothing is written.
// Without `old`, the row must not exist. A lost race returns 0 with `*applied` false, so callers
// must check both.
int TolvanClient::JsonCheckAndPut(CachedStream *stream, const std::string &key,
                                  int32_t topicMetaFamily, const fs::TolvanTopicMetaEntry *old,
                                  const fs::TolvanTopicMetaEntry &next, bool *applied) {
  *applied = false;
  Arena arena(TagTolvan);
  const fs::FilterMsg condition =
      old != nullptr ? MakeFieldConditionFilter(fs::EQUAL, topicMetaFamily,
                                                StreamVocabulary().updateseqpath(),
                                                old->updateseq(), &arena)
                     : MakeRowAbsentFilter(false);
  JsonRecord *record = EncodeTopicMetaEntry(&arena, key, next);
  std::unique_ptr<JsonTableClient> table;
  int err = SetCallerIdentity(stream->client());
  if (err == 0) err = JsonTableClient::Open(stream->client(), TableOf(stream->inode), &table);
  int32_t *codes = nullptr;
  uint8_t *done = nullptr;
  const google::protobuf::MessageLite *conditions[] = {&condition};
  if (err == 0) {
    err = EncodeJsonRecords(table.get(), table.get(), &arena, conditions, &record, 1, &codes, &done,
                            GetClientFlag());
    // The row's own code is folded into the call's error, so a rejected row is not reported as a
    // mere unmet condition.
    if (err == 0 && codes != nullptr) err = codes[0];
  }
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "jsonCheckAndPut for stream %s failed with err %s (%lld)",
               stream->key, ApiCommonErrorString(err), static_cast<long long>(err));
    return err;
  }
  *applied = done != nullptr && done[0] != 0;
  return 0;
}

// Merges the call error and the row error into one result. A failed call leaves `entry` untouched,
// but a row error still overwrites it, with an empty entry when the row is absent.
int TolvanClient::FetchTopicMetaEntry(CachedStream *stream, bool setIdentity,
                                      const std::string &key, bool wantOffsets,
                                      fs::TolvanTopicMetaEntry *entry) {
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  const int err = GetTopicMetaEntry(stream, setIdentity, {key}, wantOffsets, &entries, &errors);
  if (err != 0) return err;
  *entry = std::move(entries[0]);
  return errors[0];
}

int TolvanClient::CreateTopic(const std::string &streamPath, const std::string &topic,
                              int32_t numPartitions, int32_t timestampType, bool autoCreate,
                              fs::TolvanTopicMetaEntry *out) {
  return CreateOrEditTopic(streamPath, topic, numPartitions, timestampType, autoCreate, {},
                           nullptr, false, nullptr, out);
}

// Reads the row, plans the new entry and writes it on condition that the row has not changed,
// starting over when another writer got in first. Every return after GetStreamInode closes the
// stream with the result. `out` is cleared at the start and stays empty on early failures.
int TolvanClient::CreateOrEditTopic(const std::string &streamPath, const std::string &topic,
                                    int32_t numPartitions, int32_t timestampType,
                                    bool autoCreate, const std::vector<fs::ColumnFamily> &families,
                                    const fs::TableUpstreamDesc *upstream, bool useExistingTopic,
                                    const fs::CDCInfo *cdc, fs::TolvanTopicMetaEntry *out) {
  if (out != nullptr) out->Clear();
  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  int err = GetStreamInode(streamPath, false, &stream, &attributes);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "GetStreamInode for stream %s failed with err %d", streamPath,
               err);
    CloseStream(stream, err);
    return err;
  }
  TopicEditRequest request;
  request.topic = topic;
  request.stream = streamPath;
  // Zero asks for the stream's default, which then goes through the same range check as an
  // explicit count.
  request.partitions = numPartitions != 0 ? numPartitions : attributes.defaultPartitions;
  request.columnFamilies = families;
  request.upstream = upstream;
  request.useExistingTopic = useExistingTopic;
  request.cdc = cdc;
  const int32_t maxFeeds = StreamVocabulary().maxpartitions();
  if (request.partitions < 0 || request.partitions > maxFeeds) {
    TESK_TRACE(StreamsClient, Error, "Topic %s cannot have more than %d partitions", topic,
               maxFeeds);
    CloseStream(stream, kInvalid);
    return kInvalid;
  }
  if (timestampType == fs::NoTimestampType) {
    request.timestampType = attributes.timestampType;
  } else if (fs::TolvanTimestampType_IsValid(timestampType)) {
    request.timestampType = static_cast<fs::TolvanTimestampType>(timestampType);
  } else {
    CloseStream(stream, kInvalid);
    return kInvalid;
  }
  // The null second argument makes a disallowed byte an error instead of a flag.
  if (ValidateTopicName(topic, nullptr) != 0) {
    TESK_TRACE(StreamsClient, Error, "Invalid topicName %s", topic);
    CloseStream(stream, kInvalid);
    return kInvalid;
  }
  const std::vector<std::string> keys{TopicMetaRowKeyText(topic)};
  for (;;) {
    std::vector<fs::TolvanTopicMetaEntry> read;
    std::vector<int> rowErrors;
    err = GetTopicMetaEntry(stream, true, keys, false, &read, &rowErrors);
    // An absent row is not a failure here: kNoEntry is passed to the planner, which decides on
    // creation.
    if (err == 0 && rowErrors[0] != 0 && rowErrors[0] != kNoEntry) err = rowErrors[0];
    if (err != 0) break;
    fs::TolvanTopicMetaEntry next;
    TopicWrite write;
    err = PlanTopicWrite(request, rowErrors[0], read[0], &next, &write);
    // Nothing is to be written, so the caller gets the entry as read, which is empty if the topic
    // does not exist.
    if (err != 0 || write == TopicWrite::kKeep) {
      if (out != nullptr) *out = read[0];
      break;
    }
    // Tested only once a write is known to be needed, so an existing topic that can be kept
    // succeeds even on a stream without autoCreate.
    if (autoCreate && !attributes.autoCreate) {
      TESK_TRACE(StreamsClient, Info,
                 "Cannot create topic %s, Stream %s not configured for autoCreate", topic,
                 streamPath);
      err = 1;
      break;
    }
    bool applied = false;
    // An absent row passes null, which demands that it still be absent. Of two callers creating
    // the same topic, one write applies and the other caller reads again and plans against the new
    // row.
    err = JsonCheckAndPut(stream, keys[0], attributes.topicMetaFamily,
                          rowErrors[0] == kNoEntry ? nullptr : &read[0], next, &applied);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error,
                 "Create topic %s, stream %s, partition %d failed with error %d", topic, streamPath,
                 request.partitions, err);
      break;
    }
    if (!applied) {
      TESK_TRACE(StreamsClient, Info, "checkAndPut hit a race, retrying op");
      // The retry must begin with a fresh read, since the condition built from the old entry would
      // fail again.
      continue;
    }
    TESK_TRACE(StreamsClient, Info, "Created topic %s, stream %s, partition %d", topic, streamPath,
               request.partitions);
    if (out != nullptr) *out = next;
    break;
  }
  CloseStream(stream, err);
  return err;
}

}  // namespace tesk
