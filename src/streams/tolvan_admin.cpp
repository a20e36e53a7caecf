#include "streams/tolvan_admin.h"

#include <algorithm>

#include "fs/inode/inode.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/row_keys.h"
#include "streams/stream_load_time_values.h"
#include "streams/topic_names.h"
#include "table/common/api_common_user.h"
#include "table/stream/stream_server_calls.h"
#include "table/stream/table_stream_view.h"
#include "table/table_open.h"

namespace tesk {

namespace {

std::string LogText(const std::string &text) { return text.substr(0, 128); }

KeyBytes Bytes(const StreamRowKey &key) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(key.data), key.length};
}

// Splits "stream:topic" into its names; false (traced) when it is not one.
bool SplitFullName(const std::string &fullName, std::string *stream, std::string *topic) {
  size_t colon = 0;
  size_t topicLength = 0;
  if (ParseTopicFullName(fullName, &colon, &topicLength, nullptr) != 0) {
    TESK_TRACE(StreamsClient, Error, "Invalid topicFullName %s", LogText(fullName));
    return false;
  }
  *stream = fullName.substr(0, colon);
  *topic = fullName.substr(colon + 1, topicLength);
  return true;
}

}  // namespace

TolvanAdmin::TolvanAdmin(const TolvanConfig *config, int *err,
                         std::unique_ptr<StreamJavaSide> java)
    : TolvanClient(config, err, stream_magic::kAdmin, nullptr, std::move(java)) {}

TolvanAdmin::~TolvanAdmin() { ReleaseStreams(); }

TolvanAdmin *TolvanAdmin::Create(const TolvanConfig *config,
                                 std::unique_ptr<StreamJavaSide> java) {
  int err = 0;
  auto *admin = new TolvanAdmin(config, &err, std::move(java));
  if (err != 0 || GetDefaultFennClient() == nullptr) {
    delete admin;
    return nullptr;
  }
  return admin;
}

int TolvanAdmin::CreateTopicWithDefaultFeeds(const std::string &fullName,
                                             int32_t timestampType) {
  std::string stream, topic;
  if (!SplitFullName(fullName, &stream, &topic)) return kInvalid;
  return TolvanClient::CreateTopic(stream, topic, 0, timestampType, false, nullptr);
}

int TolvanAdmin::CreateTopic(const std::string &fullName, int32_t numFeeds,
                             int32_t timestampType) {
  if (numFeeds < 1) {
    TESK_TRACE(StreamsClient, Error, "numFeeds must be >= 1");
    return kInvalid;
  }
  std::string stream, topic;
  if (!SplitFullName(fullName, &stream, &topic)) return kInvalid;
  return TolvanClient::CreateTopic(stream, topic, numFeeds, timestampType, false, nullptr);
}

int TolvanAdmin::OpenTopic(const std::string &fullName, bool checkTopic, TopicTarget *target) {
  if (!SplitFullName(fullName, &target->stream, &target->topic)) return kInvalid;
  if (checkTopic && ValidateTopicName(target->topic, nullptr) != 0) {
    TESK_TRACE(StreamsClient, Error, "Invalid topicName %s", target->topic);
    return kInvalid;
  }
  const int err = GetStreamInode(target->stream, false, &target->entry, &target->attributes);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "GetStreamInode for stream %s failed with err %s (%lld)",
               LogText(target->stream), ApiCommonErrorString(err), static_cast<long long>(err));
    CloseStream(target->entry, err);
    target->entry = nullptr;
    return err;
  }
  target->metaKey = TopicMetaRowKeyText(target->topic);
  return 0;
}

int TolvanAdmin::FetchTopic(TopicTarget *target, fs::TolvanTopicMetaEntry *entry,
                            bool setIdentity) {
  const int err = FetchTopicMetaEntry(target->entry, setIdentity, target->metaKey, false, entry);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "Lookup TopicMetaEntry for topic %s failed with err %s (%lld)",
               target->topic, ApiCommonErrorString(err), static_cast<long long>(err));
  }
  return err;
}

int TolvanAdmin::RewriteTopic(const std::string &fullName, bool fetchFlag,
                              const TopicChange &change) {
  TopicTarget target;
  int err = OpenTopic(fullName, true, &target);
  if (err != 0) return err;
  for (;;) {
    fs::TolvanTopicMetaEntry old;
    if ((err = FetchTopic(&target, &old, fetchFlag)) != 0) break;
    fs::TolvanTopicMetaEntry next = old;
    next.set_updateseq(old.updateseq() + 1);
    bool write = true;
    if ((err = change(target.topic, old, &next, &write)) != 0 || !write) break;
    bool applied = false;
    err = JsonCheckAndPut(target.entry, target.metaKey, target.attributes.topicMetaFamily, &old,
                          next, &applied);
    if (err != 0 || applied) break;
    TESK_TRACE(StreamsClient, Info, "checkAndPut hit a race, retrying op");
  }
  CloseStream(target.entry, err);
  return err;
}

int TolvanAdmin::DeleteTopic(const std::string &fullName) {
  return RewriteTopic(fullName, true,
                      [](const std::string &topic, const fs::TolvanTopicMetaEntry &old,
                         fs::TolvanTopicMetaEntry *next, bool *) {
                        if (old.isdeleted()) {
                          TESK_TRACE(StreamsClient, Error, "Topic %s already marked for delete",
                                     topic);
                          return kNoEntry;
                        }
                        next->set_isdeleted(true);
                        return 0;
                      });
}

int TolvanAdmin::EditTopic(const std::string &fullName, bool fetchFlag, int32_t numFeeds,
                           int32_t timestampType) {
  const int32_t maxFeeds = StreamVocabulary().maxpartitions();
  return RewriteTopic(fullName, fetchFlag, [&](const std::string &topic,
                                               const fs::TolvanTopicMetaEntry &old,
                                               fs::TolvanTopicMetaEntry *next, bool *write) {
    if (old.isdeleted()) {
      TESK_TRACE(StreamsClient, Error, "Cannot edit topic %s since it is deleted", topic);
      return kNoEntry;
    }
    if (numFeeds != 0) {
      const int32_t have = old.feedids_size();
      int32_t largest = -1;
      for (int32_t feed : old.feedids()) largest = std::max(largest, feed);
      // A feed id beyond what a row key holds would be refused by every
      // key builder: the topic cannot grow past it.
      if (numFeeds > maxFeeds || largest + (numFeeds - have) > maxFeeds) {
        TESK_TRACE(StreamsClient, Error, "Topic %s cannot have more than %d partitions", topic,
                   maxFeeds);
        return kInvalid;
      }
      if (numFeeds < have) {
        TESK_TRACE(StreamsClient, Error,
                   "Topic %s has %d partitions, cannot reduce to %d partitions", topic, have,
                   numFeeds);
        return kInvalid;
      }
      if (numFeeds == have) {
        *write = false;  // nothing to change
        return 0;
      }
      for (int32_t i = have; i < numFeeds; ++i) next->add_feedids(++largest);
    }
    if (timestampType != fs::NoTimestampType) {
      if (!fs::TolvanTimestampType_IsValid(timestampType)) return kInvalid;
      next->set_ttype(static_cast<fs::TolvanTimestampType>(timestampType));
    }
    return 0;
  });
}

int TolvanAdmin::CompactTopic(const std::string &fullName) {
  TopicTarget target;
  int err = OpenTopic(fullName, true, &target);
  if (err != 0) return err;
  if (!target.attributes.compaction) {
    TESK_TRACE(StreamsClient, Error, "Compaction for stream %s is not enabled. Topic %s ",
               target.stream, target.topic);
    CloseStream(target.entry, 0);
    return kInvalid;
  }
  fs::TolvanTopicMetaEntry entry;
  err = FetchTopic(&target, &entry, true);
  if (err == 0 && entry.isdeleted()) {
    TESK_TRACE(StreamsClient, Error, "Cannot compact topic %s since it is deleted", target.topic);
    err = kNoEntry;
  }
  if (err == 0) err = SetCallerIdentity(target.entry->client());
  if (err == 0) {
    fs::FidMsg fid;
    ToFidMsg(target.entry->inode->primaryFid(), &fid);
    err = StreamServerCalls(target.entry->client())
              .AddLogCompactionEvent(fid, fs::CompactionEnable, target.topic.data(),
                                     target.topic.size(), entry.topicuniq());
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Cannot compact topic %s, error %d", target.topic, err);
    }
  }
  CloseStream(target.entry, err);
  return err;
}

int TolvanAdmin::GetTopicMetaEntry(const std::string &fullName, fs::TolvanTopicMetaEntry *out) {
  TopicTarget target;
  int err = OpenTopic(fullName, false, &target);
  if (err != 0) return err;
  err = FetchTopic(&target, out, true);
  if (err == 0) {
    StreamRowKey key = MakeLcStatsRowKey(nullptr, target.topic,
                                         static_cast<uint32_t>(out->topicuniq()));
    err = GetTopicLcStats(target.entry, std::string(key.view()), out);
    FreeStreamRowKey(nullptr, &key);
  }
  CloseStream(target.entry, err);
  return err;
}

int TolvanAdmin::StatTopicFeed(const std::string &fullName, int32_t partitionId,
                               bool lastRowOnly, fs::TopicFeedStatInfo *out) {
  TopicTarget target;
  int err = OpenTopic(fullName, false, &target);
  if (err != 0) return err;
  fs::TolvanTopicMetaEntry entry;
  err = FetchTopic(&target, &entry, true);
  if (err == 0 && entry.isdeleted()) {
    TESK_TRACE(StreamsClient, Error, "TolvanTopicFeedStat for topic %s, topic is deleted",
               target.topic);
    err = kNoEntry;
  }
  constexpr int64_t kBeforeLastSeq = 0x7ffffffffffffffe;
  StreamRowKey start, end;
  const uint32_t uniq = static_cast<uint32_t>(entry.topicuniq());
  if (err == 0 && (!MakeFeedRowKey(nullptr, target.topic, partitionId, uniq,
                                   lastRowOnly ? kBeforeLastSeq : 0, false, &start))) {
    err = kInvalid;  // a partition id no row key holds
  } else if (err == 0 && !MakeFeedRowKeyDefaultSeq(nullptr, target.topic, partitionId, uniq,
                                                   &end)) {
    FreeStreamRowKey(nullptr, &start);
    err = kInvalid;
  } else if (err == 0) {
    err = SetCallerIdentity(target.entry->client());
    if (err == 0) {
      TableStreamView view(target.entry->client(), TableOf(target.entry->inode));
      err = StreamServerCalls(target.entry->client())
                .TolvanTopicFeedStat(&view, Bytes(start), Bytes(end), out, false);
    }
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error,
                 "TolvanTopicFeedStat for topic %s failed, err = %s (%lld), partitionId = %d",
                 target.topic, ApiCommonErrorString(err), static_cast<long long>(err),
                 partitionId);
    }
    FreeStreamRowKey(nullptr, &start);
    FreeStreamRowKey(nullptr, &end);
  }
  CloseStream(target.entry, err);
  return err;
}

int TolvanAdmin::StatFeedsOnTablet(const std::string &streamPath, const fs::FidMsg &tablet,
                                   fs::TopicFeedStatResponse *out, ApiCommonUserInfo *caller) {
  if (ValidateStreamPath(streamPath) != 0) {
    TESK_TRACE(StreamsClient, Error, "Invalid streamName %s", LogText(streamPath));
    return kInvalid;
  }
  CachedStream *stream = nullptr;
  StreamAttributes attributes;
  int err = GetStreamInode(streamPath, false, &stream, &attributes);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "GetStreamInode for stream %s failed with err %s (%lld)",
               LogText(streamPath), ApiCommonErrorString(err), static_cast<long long>(err));
    CloseStream(stream, err);
    return err;
  }
  err = caller != nullptr ? ApiCommonSetThreadUser(stream->client(), caller)
                         : SetCallerIdentity(stream->client());
  if (err == 0) {
    TableStreamView view(stream->client(), TableOf(stream->inode));
    err = StreamServerCalls(stream->client()).TolvanStatFeedsOnTablet(&view, tablet, out);
  }
  CloseStream(stream, err);
  return err;
}

}  // namespace tesk
