// Stream and topic queries over the topic meta rows: the topics a pattern
// matches (the table server applies the pattern as a row filter), the
// topics of a stream and the partition count of a topic.
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/topic_pattern.h"
#include "streams/full_topic_name.h"
#include "streams/row_keys.h"
#include "streams/topic_meta_record.h"
#include "table/scan/scanner.h"
#include "table/table_open.h"

namespace tesk {

namespace {

// Offset lookup for DecodeTopicMetaDocument that always answers 0, as the queries here read no
// offsets from the decoded entry.
int64_t NoOffset(int32_t) { return 0; }

// Opens a scan of the stream's topic meta rows under `pattern` (empty:
// all) and `blacklist` (empty: none).
int OpenTopicScan(TolvanClient *client, CachedStream *stream, const std::string &pattern,
                  const std::string &blacklist, Arena *arena, Scanner *scanner) {
  StreamRowKey start, stop;
  MakeTopicMetaScanKeys(arena, &start, &stop);
  client->SetCallerIdentity(stream->client());
  const fs::RowConstraint noConstraint;
  const int err =
      scanner->Init(stream->client(), TableOf(stream->inode),
                    reinterpret_cast<const uint8_t *>(start.data), start.length,
                    reinterpret_cast<const uint8_t *>(stop.data), stop.length, noConstraint, false,
                    false, false);
  // The filter is set only on a scanner that opened. An empty pattern sets none, and then the
  // blacklist is not applied either.
  if (err == 0 && !pattern.empty()) SetTopicPatternFilter(scanner, pattern, blacklist);
  return err;
}

// The topic meta entry of a scanned row: 0, or 5 when it does not decode.
int DecodeTopicRow(CachedStream *stream, Arena *arena, const ScannedRow &row,
                   fs::TolvanTopicMetaEntry *entry, bool *recordFailed) {
  // Two failures share the code kEio. `recordFailed` is true when the row gives no document, and
  // false when the document is no valid topic entry. FetchTopicsForRegex ends its scan on the
  // first and skips the row on the second.
  Document *doc = nullptr;
  *recordFailed = DecodeScannedDocument(TableOf(stream->inode), arena, row, &doc) != 0;
  if (*recordFailed) return kEio;
  return DecodeTopicMetaDocument(doc, NoOffset, entry) ? 0 : kEio;
}

}  // namespace

// Expects `lock` held and returns with it held, but lets it go around the scanner calls. With
// `subscribe` the matches join topicTable_; without it they are collected in
// refresherRegexScratch_. Errors are only traced, and topics found before one are kept.
void ListenerImpl::FetchTopicsForRegex(TopicPattern *pattern, TopicPattern *blacklist,
                                       bool subscribe, std::unique_lock<std::mutex> *lock) {
  const std::string stream(pattern->streamPart);
  CachedStream *opened = nullptr;
  int err = OpenStreamAndCache(stream, true, &opened);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error,
               "Cannot get inode (err %d), cannot process regex subscription %s", err,
               pattern->text);
    return;
  }
  TESK_TRACE(StreamsClient, Debug, "Fetch topic for regex : %s", pattern->rowKeyPattern);
  // Declared before the scanner and so destroyed after it: the scan keys and the decoded documents
  // are made in this arena.
  Arena arena(TagTolvan);
  Scanner scanner;
  err = OpenTopicScan(this, opened, pattern->rowKeyPattern,
                      blacklist != nullptr ? blacklist->rowKeyPattern : std::string(), &arena,
                      &scanner);
  // No return here: the error skips the loop, and the clean-up at the end closes the scanner and
  // the stream.
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error,
               "Cannot initialize scanner (err %d), cannot process regex subscription %s", err,
               pattern->text);
  }
  const int32_t type =
      partOfGroup() ? ListenerTopicEntry::kGroupTopic : ListenerTopicEntry::kPlainTopic;
  while (err == 0) {
    ScannedRow row;
    int32_t returned = 0;
    // The state lock is free while the row is fetched. `pattern` is used again afterwards, so the
    // caller must keep it from being dropped meanwhile.
    lock->unlock();
    err = scanner.Next(1, &row, &returned);
    lock->lock();
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Scanner failed to get a row with error %d", err);
      break;
    }
    if (returned == 0) break;
    std::string_view topic;
    if (!ParseTopicMetaRowKey(
            std::string_view(reinterpret_cast<const char *>(row.buffer), row.keyLength), &topic)) {
      continue;
    }
    const std::string full = stream + ":" + std::string(topic);
    TESK_TRACE(StreamsClient, Debug, "Regex subscribe %s, found matching topic %s", pattern->text,
               full);
    if (subscribe) {
      // With locksHeld true, SubscribeTopics takes no locks, keeps the present topics, accepts a
      // regex subscription and starts no refresh. Env and callback may be null, as that path does
      // not use them. One failed topic does not end the scan.
      const int r = SubscribeTopics(nullptr, {full}, nullptr, true);
      if (r != 0) {
        TESK_TRACE(StreamsClient, Error, "Regex %s subscribe for %s failed, error %d",
                   pattern->text, full, r);
      }
      continue;
    }
    fs::TolvanTopicMetaEntry meta;
    bool recordFailed = false;
    if (DecodeTopicRow(opened, &arena, row, &meta, &recordFailed) != 0) {
      if (recordFailed) {
        err = kEio;
        break;
      }
      continue;
    }
    // Deleted topics are passed over, and a name already collected keeps its first entry, which
    // would otherwise be overwritten and leak.
    if (meta.isdeleted() || refresherRegexScratch_.count(full) != 0) continue;
    auto *entry = new ListenerTopicEntry(full, type);
    // This one reference belongs to the scratch map.
    entry->refCount = 1;
    refresherRegexScratch_[full] = entry;
  }
  lock->unlock();
  scanner.Close();
  lock->lock();
  CloseStream(opened, err);
}

// Lists topics and their partition counts in two vectors with matching indexes. On failure both
// come back empty, also when some rows had been read.
int ListenerImpl::GetTopicsFromStream(void *, const char *name, std::vector<std::string> *names,
                                      std::vector<int32_t> *partitions) {
  names->clear();
  partitions->clear();
  const std::string &defaultStream = config().consumerDefaultStream();
  std::string resolved;
  if (name == nullptr) {
    if (defaultStream.empty()) {
      TESK_TRACE(StreamsClient, Error, "GetTopicsFromStream failed: stream name cannot be NULL");
      return kInvalid;
    }
    // With default stream "/a", a null name gives "/a", "t1" gives "/a:t1", and a name that starts
    // with '/' is taken as it is.
    resolved = defaultStream;
  } else if (name[0] != '/') {
    if (defaultStream.empty()) {
      TESK_TRACE(StreamsClient, Error,
                 "GetTopicsFromStream failed: default stream is not set but input was %s", name);
      return kInvalid;
    }
    resolved = defaultStream + ":" + name;
  } else {
    resolved = name;
  }
  std::string_view streamPart, topicPart;
  std::string stream = resolved, pattern;
  // Without a topic part the pattern stays empty, and OpenTopicScan then returns the topics of the
  // stream unfiltered.
  if (SplitTopicPattern(resolved, &streamPart, &topicPart)) {
    if (!TopicPartIsContained(topicPart)) return kInvalid;
    stream = std::string(streamPart);
    pattern = BuildRowKeyPattern(topicPart);
  }
  CachedStream *opened = nullptr;
  int err = OpenStreamAndCache(stream, true, &opened);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "Cannot get inode (err %d), cannot process for stream %s",
               err, stream);
    return err;
  }
  Arena arena(TagTolvan);
  Scanner scanner;
  err = OpenTopicScan(this, opened, pattern, std::string(), &arena, &scanner);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error,
               "Cannot initialize scanner (err %d), cannot process get topic lists for stream %s",
               err, stream);
    CloseStream(opened, err);
    return err;
  }
  for (;;) {
    ScannedRow row;
    int32_t returned = 0;
    err = scanner.Next(1, &row, &returned);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Scanner failed to get a row with error %d", err);
      break;
    }
    if (returned == 0) break;
    std::string_view topic;
    if (!ParseTopicMetaRowKey(
            std::string_view(reinterpret_cast<const char *>(row.buffer), row.keyLength), &topic)) {
      continue;
    }
    fs::TolvanTopicMetaEntry meta;
    bool recordFailed = false;
    // Stricter than FetchTopicsForRegex: either kind of decode failure ends the query, and
    // `recordFailed` only chooses the trace text.
    if (DecodeTopicRow(opened, &arena, row, &meta, &recordFailed) != 0) {
      if (recordFailed) {
        TESK_TRACE(StreamsClient, Error, "Scanner operation for stream %s failed while decoding",
                   stream);
      } else {
        TESK_TRACE(StreamsClient, Error,
                   "Scanner operation for stream %s returned an invalid record", stream);
      }
      err = kEio;
      break;
    }
    names->push_back(stream + ":" + std::string(topic));
    partitions->push_back(meta.feedids_size());
    TESK_TRACE(StreamsClient, Debug, "For stream %s, found topic %s with %d partitions", stream,
               std::string(topic), meta.feedids_size());
  }
  scanner.Close();
  CloseStream(opened, err);
  if (err != 0) {
    // A partial list could be mistaken for the whole stream, so it is dropped.
    names->clear();
    partitions->clear();
  }
  return err;
}

// Returns the partition count, or a negative number on failure: -1 for a malformed name, else the
// negated error. Callers can tell the two apart by the sign.
int ListenerImpl::GetTopicInfo(const std::string &fullName) {
  size_t colon = 0, topicLength = 0;
  if (CheckFullTopicName(fullName, &colon, &topicLength) != FullNameCheck::kValid) return -1;
  CachedStream *opened = nullptr;
  const int err = OpenStreamAndCache(fullName.substr(0, colon), true, &opened);
  if (err != 0) return -err;
  // Made without an arena, so it has to be freed by hand. The lookup gets a copy of the key as a
  // string. For "/s:t" the colon is at 2, the stream is "/s" and the topic "t".
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, fullName.substr(colon + 1), false);
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  int result = GetTopicMetaEntry(opened, true, {std::string(key.view())}, false, &entries, &errors);
  FreeStreamRowKey(nullptr, &key);
  // The call as a whole may succeed while its single key failed, so the error of the key is looked
  // at as well.
  if (result == 0) result = errors[0];
  CloseStream(opened, result);
  // Errors of either sign come out negative, so that 2 and -2 both give -2 and cannot pass for a
  // partition count.
  if (result != 0) return result < 0 ? result : -result;
  return entries[0].feedids_size();
}

}  // namespace tesk
