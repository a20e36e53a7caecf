// Consumer groups (the Java client's join) and the listings of
// assignments, subscriptions and the groups of a stream.
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/listener_impl.h"
#include "streams/full_topic_name.h"
#include "streams/row_keys.h"
#include "streams/stream_load_time_values.h"
#include "table/json/json_record.h"
#include "table/json/json_table_client.h"
#include "table/json/json_table_ops.h"
#include "table/scan/scanner.h"
#include "table/table_open.h"

namespace tesk {

namespace {

constexpr int32_t kUnreadable = kEio;

std::string KeyText(std::string_view key) { return SliceForLog(key); }

// The partitions of one assignment row into `info`: false when the row
// holds no usable record.
bool ReadAssignment(Document *doc, ConsumerGroupAssignInfo *info) {
  const auto &v = StreamVocabulary();
  DocValue *family =
      doc != nullptr ? doc->FindValue(v.assignfamily().data(),
                                      static_cast<uint32_t>(v.assignfamily().size()))
                     : nullptr;
  Document *map =
      family != nullptr && family->GetType() == TYPE_MAP ? family->GetDocument() : nullptr;
  int64_t count = 0;
  const std::string &nf = v.groupcountfield();
  if (map == nullptr || map->GetLong(nf.data(), static_cast<uint32_t>(nf.size()), &count) != 0) {
    return false;
  }
  for (int64_t k = 0; k < count && k <= 0xfff; ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "%s%03x", v.partitionletter().c_str(),
                  static_cast<unsigned>(k));
    DocBytes *member = map->GetString(name, static_cast<uint32_t>(std::strlen(name)));
    if (member == nullptr) continue;
    std::string text(reinterpret_cast<const char *>(member->data), member->length);
    const size_t colon = text.rfind(':');
    const std::string consumer = colon == std::string::npos ? text : text.substr(colon + 1);
    size_t at = 0;
    while (at < info->consumers.size() && info->consumers[at] != consumer) ++at;
    if (at == info->consumers.size()) {
      info->consumers.push_back(consumer);
      info->assignments.emplace_back();
      info->assignments.back().reserve(256);
    }
    info->assignments[at].push_back(static_cast<int32_t>(k));
  }
  return true;
}

}  // namespace

fs::JoinGroupResponse ListenerImpl::Join(void *env, const fs::JoinGroupDesc &desc,
                                         ListenerJoinCallback *callback) {
  fs::JoinGroupRequest request;
  *request.mutable_joindesc() = desc;
  if (!request.joindesc().has_groupid())
    request.mutable_joindesc()->set_groupid(config().groupId());
  fs::JoinGroupResponse response;
  SendJoinGroupRequest(&request, &response);
  if (response.status() != fs::STATUS_OK) return response;
  std::lock_guard<std::mutex> lock(stateLock_);
  listenerId_ = response.memberid();
  if (callback != nullptr) callback->AddRef();
  ListenerJoinCallback *old = joinCallback_;
  joinCallback_ = callback;
  if (old != nullptr) old->Release(env);
  if (joinerHBItem_ == nullptr && InitJoinerHBWorkItem() != 0) {
    response.set_status(fs::STREAM_UNAVAILABLE);
  }
  return response;
}

int ListenerImpl::GetAssignmentList(void *, std::vector<TolvanTopicFeed *> *out) {
  // Inside a rebalance callback this thread holds the subscription lock.
  std::unique_lock<OwnedMutex> subscriptions(subscriptionLock_, std::defer_lock);
  if (!subscriptionLock_.HeldByThisThread()) subscriptions.lock();
  std::lock_guard<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error,
               "GetAssignmentList failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  out->reserve(assignedFeeds_.size());
  for (auto &[partition, feed] : assignedFeeds_) {
    auto *copy =
        new TolvanTopicFeed(partition->streamName(), partition->topicName(), partition->feedId());
    copy->InitShortNames();
    out->push_back(copy);
  }
  return 0;
}

int ListenerImpl::GetSubscriptionList(void *, std::vector<std::string> *out) {
  std::unique_lock<OwnedMutex> subscriptions;
  if (!LockSubscriptions("GetSubscriptionList", &subscriptions)) return kDeadlock;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error,
               "GetSubscriptionList failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  if (!topicsSubscribed_ && !regexSubscribed_) {
    TESK_TRACE(StreamsClient, Error,
               "GetSubscriptionList failed as Listener does not have topic or regex subscription");
    return kInvalid;
  }
  for (auto &[name, entry] : topicTable_) out->push_back(name);
  return 0;
}

int ListenerImpl::ListConsumerGroups(const char *name, const char *groupFilter,
                                     int64_t timeLimitMs, int32_t *groups,
                                     std::vector<ConsumerGroupAssignInfo *> *records) {
  const int64_t start = ConsumerNowMs();
  *groups = 0;
  const std::string &defaultStream = config().consumerDefaultStream();
  if (name == nullptr && defaultStream.empty()) {
    TESK_TRACE(StreamsClient, Error, "GetCursorListFromStream failed: stream name cannot be NULL");
    return kInvalid;
  }
  if (defaultStream.empty() && name[0] != '/') {
    TESK_TRACE(StreamsClient, Error,
               "GetCursorListFromStream failed: Input %s is not a Tesk stream", name);
    return kInvalid;
  }
  std::string resolved = name == nullptr ? defaultStream
                         : name[0] != '/' ? defaultStream + ":" + name
                                          : std::string(name);
  // A name with a topic lists that topic's groups only.
  std::string stream = resolved, topicOnly;
  size_t colon = 0, topicLength = 0;
  if (CheckFullTopicName(resolved, &colon, &topicLength) != FullNameCheck::kInvalid) {
    stream = resolved.substr(0, colon);
    topicOnly = resolved.substr(colon + 1);
  }
  CachedStream *opened = nullptr;
  int err = OpenStreamAndCache(stream, true, &opened);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "Cannot get inode (err %d), cannot process for stream %s",
               err, stream);
    return err;
  }
  Arena arena(TagTolvan);
  StreamRowKey first, last;
  MakeAssignScanKeys(&arena, &first, &last);
  Scanner scanner;
  SetCallerIdentity(opened->client());
  const fs::RowConstraint noConstraint;
  err = scanner.Init(opened->client(), TableOf(opened->inode),
                     reinterpret_cast<const uint8_t *>(first.data), first.length,
                     reinterpret_cast<const uint8_t *>(last.data), last.length, noConstraint,
                     false, false, false);
  if (err != 0) {
    TESK_TRACE(
        StreamsClient, Error,
        "Cannot initialize scanner (err %d), cannot process get consumergr list for stream %s", err,
        stream);
    CloseStream(opened, err);
    return err;
  }
  std::unique_ptr<JsonTableClient> table;
  JsonTableClient::Open(opened->client(), TableOf(opened->inode), &table);
  std::set<std::string> distinct;
  int lastError = 0;
  const auto &v = StreamVocabulary();
  while (timeLimitMs > 0 && ConsumerNowMs() - start < timeLimitMs) {
    ScannedRow row;
    int32_t returned = 0;
    err = scanner.Next(1, &row, &returned);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Scanner failed to get a row with error %d", err);
      lastError = err;
      break;
    }
    if (returned == 0) break;
    const std::string key(reinterpret_cast<const char *>(row.buffer), row.keyLength);
    AssignRowKeyFields fields;
    if (!ParseAssignRowKey(&arena, key, &fields)) continue;
    const std::string group(fields.group.view());
    if (groupFilter != nullptr && group != groupFilter) continue;
    if (!topicOnly.empty() && fields.topic != topicOnly) continue;
    auto *info = new ConsumerGroupAssignInfo;
    info->stream = stream;
    info->topic = std::string(fields.topic);
    info->group = group;
    distinct.insert(group);
    records->push_back(info);
    int32_t *codes = nullptr;
    JsonRecord *record = nullptr;
    const KeyBytes keyBytes{reinterpret_cast<const uint8_t *>(key.data()), key.size()};
    const KeyBytes path{reinterpret_cast<const uint8_t *>(v.assignfamily().data()),
                        v.assignfamily().size()};
    err = table != nullptr ? JsonGetRecords(table.get(), table.get(), &arena, &keyBytes, 1, &path,
                                            1, &codes, &record, false)
                           : kInvalid;
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "GET operation on stream %s failed with err %s (%lld)",
                 stream, ApiCommonErrorString(err), static_cast<long long>(err));
      info->error = kUnreadable;
      lastError = err;
    } else if (codes != nullptr && codes[0] != 0) {
      TESK_TRACE(StreamsClient, Error, "GET operation for topic %s failed with err %s (%lld)",
                 KeyText(key), ApiCommonErrorString(codes[0]), static_cast<long long>(codes[0]));
      info->error = kUnreadable;
      lastError = codes[0];
    } else if (record == nullptr || !ReadAssignment(record->document, info)) {
      TESK_TRACE(StreamsClient, Debug, "GET assign info for key %s returned empty rec",
                 KeyText(key));
      info->error = kUnreadable;
    }
  }
  *groups = static_cast<int32_t>(distinct.size());
  scanner.Close();
  CloseStream(opened, lastError);
  return lastError;
}

}  // namespace tesk
