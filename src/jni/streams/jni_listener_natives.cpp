// The natives of the Java consumer class: a native consumer opened with the
// Java configuration and identity, subscriptions and assignments, polls
// flattened into NativeData objects, commits, positions, seek, pause and
// resume, offset and topic queries, group joins and topic refreshers.
// Handles are looked up among the open consumers, arrays are checked
// against the partition lists they go with, and nothing is thrown into
// Java: every refusal is logged and answered with 22 (-22 for
// GetTopicInfo).
#include "com_tesk_fs_jni_TolvanJniListener.h"

#include <memory>
#include <string>
#include <vector>

#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/streams/jni_stream_side.h"
#include "jni/streams/listener_callbacks_jni.h"
#include "jni/streams/listener_java_data.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/result_set.h"
#include "streams/full_topic_name.h"
#include "streams/handle_registry.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// A consumer this process opened and has not closed, or null (logged
// with `refusal`).
ListenerImpl *ListenerOf(jlong handle, const char *refusal = "Listener pointer is invalid") {
  void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
  if (stream_handles::IsValid(p, stream_magic::kConsumer)) return static_cast<ListenerImpl *>(p);
  TESK_TRACE(StreamsClient, Error, "%s", refusal);
  return nullptr;
}

std::string TextOf(JNIEnv *env, jstring text) {
  const Utf8 chars(env, text);
  ClearPendingException(env);
  return chars.get() != nullptr ? std::string(chars.get(), chars.size()) : std::string();
}

// An array of at least `count` elements (a null one never).
bool Holds(JNIEnv *env, jarray array, size_t count) {
  return array != nullptr && static_cast<size_t>(env->GetArrayLength(array)) >= count;
}

std::vector<int64_t> LongArray(JNIEnv *env, jlongArray array, size_t count) {
  std::vector<int64_t> values(count);
  env->GetLongArrayRegion(array, 0, static_cast<jsize>(count),
                          reinterpret_cast<jlong *>(values.data()));
  return values;
}

void StoreLongs(JNIEnv *env, jlongArray array, const std::vector<int64_t> &values) {
  env->SetLongArrayRegion(array, 0, static_cast<jsize>(values.size()),
                          reinterpret_cast<const jlong *>(values.data()));
}

// The partitions of a names/ids pair: 0 or the conversion's refusal,
// logged with `refusal`.
int ReadFeeds(JNIEnv *env, jobjectArray names, jintArray ids, const char *refusal,
              OwnedFeeds *feeds) {
  const int err = GetFeedsFromJniData(env, names, ids, feeds);
  if (err != 0) TESK_TRACE(StreamsClient, Error, "%s", refusal);
  return err;
}

// A partition of a full topic name for the cursor and position queries
// (a missing name of a cursor query is logged at DEBUG only).
int QueryFeed(JNIEnv *env, jstring name, jint partition, bool cursor,
              std::unique_ptr<TolvanTopicFeed> *out) {
  if (name == nullptr) {
    if (cursor) {
      TESK_TRACE(StreamsClient, Debug, "QueryCursor failed, streamTopicName is null");
    } else {
      TESK_TRACE(StreamsClient, Error, "QueryPosition failed, streamTopicName is null");
    }
    return kInvalid;
  }
  const std::string text = TextOf(env, name);
  size_t colon = 0;
  size_t topicLength = 0;
  if (CheckFullTopicName(text, &colon, &topicLength) != FullNameCheck::kValid) {
    TESK_TRACE(StreamsClient, Error, "QueryCursor failed, invalid topic name, err %lld",
               static_cast<long long>(kInvalid));
    return kInvalid;
  }
  *out = std::make_unique<TolvanTopicFeed>(text, colon, topicLength, partition);
  (*out)->InitShortNames();
  return 0;
}

// Hands a new partition list to `result` and deletes it.
void DeliverFeeds(JNIEnv *env, std::vector<TolvanTopicFeed *> *feeds, jobject result) {
  if (result != nullptr) {
    FillNativeDataFromFeeds(env, feeds->data(), static_cast<uint32_t>(feeds->size()), result);
  }
  for (TolvanTopicFeed *feed : *feeds) delete feed;
  feeds->clear();
}

// The names of a subscription or a watch: false (logged) for a null array
// or a null element.
bool ReadTopicNames(JNIEnv *env, jobjectArray topics, std::vector<std::string> *names) {
  if (topics == nullptr) {
    TESK_TRACE(StreamsClient, Error, "StreamTopicNames array is invalid");
    return false;
  }
  jsize nullAt = -1;
  if (ReadStringArray(env, topics, names, &nullAt)) return true;
  TESK_TRACE(StreamsClient, Error, "Received null string for topic subscription %d/%d", nullAt,
             env->GetArrayLength(topics));
  TESK_TRACE(StreamsClient, Error, "TopicSubscription failed with error: %lld",
             static_cast<long long>(kInvalid));
  return false;
}

// Hands a new reference-counted callback to `call`; when the engine
// refuses it (logged as `what` failing) the callback is freed here.
template <typename Callback, typename Call>
jint WithCallback(JNIEnv *env, Callback *callback, const char *what, Call call) {
  const int err = call(callback);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "%s failed with error: %lld", what,
               static_cast<long long>(err));
    callback->ReleaseResources(env);
    delete callback;
  }
  return err;
}

// The frame of the natives that take a partition list: the consumer, then
// the partitions (`conversion` logs a refusal), handed to `op` with their
// owners.
constexpr char kBadJavaData[] = "Error readin Java data";
constexpr char kBadOffsetQueryData[] = "Error reading java data";
template <typename Op>
jint OnFeeds(JNIEnv *env, jlong handle, jobjectArray names, jintArray ids, const char *badHandle,
             const char *conversion, Op op) {
  ListenerImpl *listener = ListenerOf(handle, badHandle);
  if (listener == nullptr) return kInvalid;
  OwnedFeeds feeds;
  if (const int err = ReadFeeds(env, names, ids, conversion, &feeds)) return err;
  std::vector<TolvanTopicFeed *> pointers = FeedPointers(feeds);
  return op(listener, pointers, feeds);
}

// Pause or resume of a partition list.
jint Flow(JNIEnv *env, jlong handle, jobjectArray names, jintArray ids,
          int (ListenerImpl::*op)(TolvanTopicFeed *const *, uint32_t)) {
  return OnFeeds(env, handle, names, ids, "Client cannot be null", kBadJavaData,
                 [op](ListenerImpl *listener, std::vector<TolvanTopicFeed *> &feeds,
                      OwnedFeeds &) {
                   return (listener->*op)(feeds.data(), static_cast<uint32_t>(feeds.size()));
                 });
}

// A partition list of the consumer (assignment or paused partitions) into
// `result`.
jint ListOf(JNIEnv *env, jlong handle, jobject result,
            int (ListenerImpl::*op)(void *, std::vector<TolvanTopicFeed *> *)) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  std::vector<TolvanTopicFeed *> feeds;
  const int err = (listener->*op)(env, &feeds);
  if (err == 0) DeliverFeeds(env, &feeds, result);
  return err;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TolvanJniListener_OpenListener(
    JNIEnv *env, jobject self, jstring clientId, jstring groupId, jint rpcTimeoutMs,
    jboolean hardMount, jboolean enableAutoCommit, jlong autoCommitIntervalMs,
    jobject commitCallback, jlong metadataMaxAgeMs, jint maxPartitionFetchBytes,
    jint fetchMaxBytes, jint fetchMinBytes, jint fetchMaxWaitMs, jstring autoOffsetReset,
    jstring defaultStream, jlong bufferMemory, jboolean negativeOffsetRecordOnEof,
    jobject userInfo, jint cdcOpenFormatType, jint maxPollRecords) {
  CaptureJavaVm(env);
  CacheNativeDataClass(env);
  TolvanConfig::JavaConsumerValues values;
  values.clientId = TextOf(env, clientId);
  values.groupId = TextOf(env, groupId);
  values.rpcTimeoutMs = rpcTimeoutMs;
  values.hardMount = hardMount != JNI_FALSE;
  values.enableAutoCommit = enableAutoCommit != JNI_FALSE;
  values.autoCommitIntervalMs = autoCommitIntervalMs;
  values.metadataMaxAgeMs = metadataMaxAgeMs;
  values.maxPartitionFetchBytes = maxPartitionFetchBytes;
  values.fetchMaxBytes = fetchMaxBytes;
  values.fetchMinBytes = fetchMinBytes;
  values.fetchMaxWaitMs = fetchMaxWaitMs;
  values.autoOffsetReset = TextOf(env, autoOffsetReset);
  values.defaultStream = TextOf(env, defaultStream);
  values.bufferMemory = bufferMemory;
  values.negativeOffsetRecordOnEof = negativeOffsetRecordOnEof != JNI_FALSE;
  values.cdcOpenFormatType = cdcOpenFormatType;
  values.maxPollRecords = maxPollRecords;
  TolvanConfig config;
  config.SetJavaConsumerValues(values);
  ListenerCommitCallback *defaultCommit =
      commitCallback != nullptr ? new ListenerCommitCallbackJNI(env, commitCallback, false)
                                : nullptr;
  jobject consumer = env->NewGlobalRef(self);
  ListenerImpl *listener =
      ListenerImpl::Create(&config, env, consumer, nullptr, defaultCommit,
                           std::make_unique<JniStreamSide>(env, userInfo, nullptr));
  if (listener == nullptr) {
    env->DeleteGlobalRef(consumer);
    return 0;
  }
  stream_handles::Register(listener);
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(listener));
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TolvanJniListener_CloseListener(JNIEnv *env, jobject,
                                                                            jlong handle,
                                                                            jlong timeoutMs) {
  void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
  if (!stream_handles::IsValid(p, stream_magic::kConsumer)) return;
  auto *listener = static_cast<ListenerImpl *>(p);
  auto consumer = static_cast<jobject>(listener->javaConsumer());
  const uint64_t timeout = timeoutMs < 0 ? 0 : static_cast<uint64_t>(timeoutMs);
  // A close refused from inside a rebalance callback keeps the consumer.
  if (listener->Close(env, timeout) == 0 && consumer != nullptr) env->DeleteGlobalRef(consumer);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_SubscribeTopics(
    JNIEnv *env, jobject, jlong handle, jobjectArray topics, jobject rebalanceListener) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  std::vector<std::string> names;
  if (!ReadTopicNames(env, topics, &names)) return kInvalid;
  return WithCallback(env, new ListenerRebalanceCallbackJNI(env, rebalanceListener),
                      "TopicSubscription", [&](ListenerRebalanceCallbackJNI *callback) {
                        return listener->SubscribeTopics(env, names, callback, false);
                      });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_SubscribeRegex(
    JNIEnv *env, jobject, jlong handle, jstring regex, jobject rebalanceListener) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  if (regex == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Regex topic name is invalid");
    return kInvalid;
  }
  const std::string pattern = TextOf(env, regex);
  return WithCallback(env, new ListenerRebalanceCallbackJNI(env, rebalanceListener),
                      "RegexSubscription", [&](ListenerRebalanceCallbackJNI *callback) {
                        return listener->SubscribeRegex(env, pattern, nullptr, callback);
                      });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_AssignFeeds(JNIEnv *env, jobject,
                                                                          jlong handle,
                                                                          jobjectArray topics,
                                                                          jintArray partitions) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  if (partitions == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Feeds array is invalid");
    return kInvalid;
  }
  if (topics == nullptr) {
    TESK_TRACE(StreamsClient, Error, "StreamTopicNames array is invalid");
    return kInvalid;
  }
  OwnedFeeds feeds;
  if (const int err = ReadFeeds(env, topics, partitions, kBadJavaData, &feeds)) return err;
  std::vector<TolvanTopicFeed *> pointers = FeedPointers(feeds);
  const int err = listener->AssignFeeds(env, pointers.data(),
                                        static_cast<uint32_t>(pointers.size()), false);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "TopicFeedSubscription failed with error %d", err);
  }
  return err;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Unsubscribe(JNIEnv *env, jobject,
                                                                          jlong handle) {
  ListenerImpl *listener = ListenerOf(handle);
  return listener != nullptr ? listener->Unsubscribe(env) : kInvalid;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_AssignmentList(JNIEnv *env, jobject,
                                                                             jlong handle,
                                                                             jobject result) {
  return ListOf(env, handle, result, &ListenerImpl::GetAssignmentList);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_SubscriptionList(JNIEnv *env,
                                                                               jobject,
                                                                               jlong handle,
                                                                               jobject result) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  std::vector<std::string> names;
  const int err = listener->GetSubscriptionList(env, &names);
  if (err == 0 && result != nullptr) SetJniStringArray(env, names, nullptr, result);
  return err;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Poll(JNIEnv *env, jobject,
                                                                   jlong handle, jlong timeoutMs,
                                                                   jobject result) {
  ListenerImpl *listener = ListenerOf(handle, "Listener passed is invalid");
  if (listener == nullptr) return kInvalid;
  if (result == nullptr) {
    TESK_TRACE(StreamsClient, Error, "NativeResult to be used for resultset is not valid");
    return kInvalid;
  }
  if (timeoutMs < 0) {
    TESK_TRACE(StreamsClient, Error, "Timout for Listener::Poll cannot be -ve");
    return kInvalid;
  }
  auto set = std::make_unique<ListenerResultSet>(listener);
  const int err = listener->Poll(set.get(), static_cast<uint64_t>(timeoutMs));
  FlattenForJni(env, set.get(), result);
  return err;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Wakeup(JNIEnv *, jobject,
                                                                     jlong handle) {
  ListenerImpl *listener = ListenerOf(handle, "Listener passed is invalid");
  if (listener != nullptr) listener->Wakeup();
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Commit(
    JNIEnv *env, jobject, jlong handle, jobjectArray topics, jintArray partitions,
    jlongArray offsets, jobjectArray metadata, jboolean sync, jobject commitCallback) {
  return OnFeeds(env, handle, topics, partitions, "Listener pointer is invalid", kBadJavaData,
                 [&](ListenerImpl *listener, std::vector<TolvanTopicFeed *> &pointers,
                     OwnedFeeds &feeds) {
    const size_t n = feeds.size();
    std::vector<std::string> texts;
    jsize nullAt = -1;
    if (!Holds(env, offsets, n) ||
        (metadata != nullptr &&
         (!ReadStringArray(env, metadata, &texts, &nullAt) || texts.size() < n))) {
      TESK_TRACE(StreamsClient, Error, "%s", kBadJavaData);
      return kInvalid;
    }
    texts.resize(metadata != nullptr ? n : 0);
    const std::vector<int64_t> values = LongArray(env, offsets, n);
    ListenerCommitCallbackJNI *callback = nullptr;
    if (commitCallback != nullptr) {
      // The callback owns the partitions, offsets and metadata from here on.
      callback = new ListenerCommitCallbackJNI(env, commitCallback, true);
      for (auto &feed : feeds) callback->feeds.push_back(feed.release());
      callback->offsets = values;
      callback->metadatas = texts;
    }
    const int err = listener->Commit(env, pointers.data(), values.data(),
                                     metadata != nullptr ? texts.data() : nullptr,
                                     static_cast<uint32_t>(n), sync != JNI_FALSE, callback);
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Commit failed with err:%lld", static_cast<long long>(err));
    }
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_CommitAll(JNIEnv *env, jobject,
                                                                        jlong handle,
                                                                        jboolean sync,
                                                                        jobject commitCallback) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  ListenerCommitCallback *callback =
      commitCallback != nullptr ? new ListenerCommitCallbackJNI(env, commitCallback, true)
                                : nullptr;
  return listener->CommitAll(env, sync != JNI_FALSE, callback);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_QueryCursor(JNIEnv *env, jobject,
                                                                          jlong handle,
                                                                          jstring topic,
                                                                          jint partition,
                                                                          jobject result) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  std::unique_ptr<TolvanTopicFeed> feed;
  if (const int err = QueryFeed(env, topic, partition, true, &feed)) return err;
  int64_t offset = -1;
  std::string metadata;
  bool hasMetadata = false;
  const int err = listener->QueryCommitted(feed.get(), &offset, &metadata, &hasMetadata);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Debug, "QueryCursor failed, err%lld", static_cast<long long>(err));
  } else if (result != nullptr) {
    SetOffsetAndMetadata(env, result, offset, hasMetadata ? &metadata : nullptr);
  }
  return err;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_QueryPosition(JNIEnv *env, jobject,
                                                                            jlong handle,
                                                                            jstring topic,
                                                                            jint partition,
                                                                            jobject result) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  std::unique_ptr<TolvanTopicFeed> feed;
  if (const int err = QueryFeed(env, topic, partition, false, &feed)) return err;
  int64_t position = -1;
  const int err = listener->QueryPosition(feed.get(), &position);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Debug, "QueryPosition failed, err %lld",
               static_cast<long long>(err));
  } else if (result != nullptr) {
    SetJniPollResult(env, result, &position, 1, nullptr, 0);
  }
  return err;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Seek(JNIEnv *env, jobject,
                                                                   jlong handle,
                                                                   jobjectArray topics,
                                                                   jintArray partitions,
                                                                   jlongArray offsets) {
  return OnFeeds(env, handle, topics, partitions, "Listener pointer is invalid", kBadJavaData,
                 [&](ListenerImpl *listener, std::vector<TolvanTopicFeed *> &feeds, OwnedFeeds &) {
                   if (!Holds(env, offsets, feeds.size())) {
                     TESK_TRACE(StreamsClient, Error, "%s", kBadJavaData);
                     return kInvalid;
                   }
                   const std::vector<int64_t> values = LongArray(env, offsets, feeds.size());
                   const int err = listener->Seek(feeds.data(), values.data(),
                                                  static_cast<uint32_t>(feeds.size()));
                   if (err != 0) {
                     TESK_TRACE(StreamsClient, Error, "Seek failed with err:%lld",
                                static_cast<long long>(err));
                   }
                   return err;
                 });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Pause(JNIEnv *env, jobject,
                                                                    jlong handle,
                                                                    jobjectArray topics,
                                                                    jintArray partitions) {
  return Flow(env, handle, topics, partitions, &ListenerImpl::Pause);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Resume(JNIEnv *env, jobject,
                                                                     jlong handle,
                                                                     jobjectArray topics,
                                                                     jintArray partitions) {
  return Flow(env, handle, topics, partitions, &ListenerImpl::Resume);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Paused(JNIEnv *env, jobject,
                                                                     jlong handle,
                                                                     jobject result) {
  return ListOf(env, handle, result, &ListenerImpl::Paused);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_EndOffsets(
    JNIEnv *env, jobject, jlong handle, jobjectArray topics, jintArray partitions,
    jlongArray offsets, jint timeoutMs) {
  return OnFeeds(env, handle, topics, partitions, "Listener pointer is invalid",
                 kBadOffsetQueryData,
                 [&](ListenerImpl *listener, std::vector<TolvanTopicFeed *> &feeds, OwnedFeeds &) {
                   if (!Holds(env, offsets, feeds.size())) {
                     TESK_TRACE(StreamsClient, Error, "%s", kBadOffsetQueryData);
                     return kInvalid;
                   }
                   std::vector<int64_t> values = LongArray(env, offsets, feeds.size());
                   const int err = listener->EndOffsetsSync(
                       feeds.data(), static_cast<uint32_t>(feeds.size()), values.data(), timeoutMs);
                   StoreLongs(env, offsets, values);
                   return err;
                 });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_OffsetsForTimes(
    JNIEnv *env, jobject, jlong handle, jobjectArray topics, jintArray partitions, jint timeoutMs,
    jlongArray timestamps, jlongArray offsets, jlongArray messageTimestamps) {
  return OnFeeds(env, handle, topics, partitions, "Listener pointer is invalid",
                 kBadOffsetQueryData,
                 [&](ListenerImpl *listener, std::vector<TolvanTopicFeed *> &feeds, OwnedFeeds &) {
                   const size_t n = feeds.size();
                   const bool withTimes = messageTimestamps != nullptr;
                   if (!Holds(env, timestamps, n) || !Holds(env, offsets, n) ||
                       (withTimes && !Holds(env, messageTimestamps, n))) {
                     TESK_TRACE(StreamsClient, Error, "%s", kBadOffsetQueryData);
                     return kInvalid;
                   }
                   const std::vector<int64_t> times = LongArray(env, timestamps, n);
                   std::vector<int64_t> found = LongArray(env, offsets, n);
                   std::vector<int64_t> thirds =
                       withTimes ? LongArray(env, messageTimestamps, n) : std::vector<int64_t>();
                   std::vector<int32_t> errors(n);
                   const int err = listener->OffsetsForTimes(
                       feeds.data(), static_cast<uint32_t>(n), timeoutMs, times.data(),
                       found.data(), withTimes ? thirds.data() : nullptr, errors.data());
                   StoreLongs(env, offsets, found);
                   if (withTimes) StoreLongs(env, messageTimestamps, thirds);
                   return err;
                 });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_GetTopicInfo(JNIEnv *env, jobject,
                                                                           jlong handle,
                                                                           jstring topic) {
  ListenerImpl *listener = ListenerOf(handle, "Client cannot be null");
  if (listener == nullptr) return -kInvalid;
  if (topic == nullptr) {
    TESK_TRACE(StreamsClient, Error, "GetTopicInfo, streamTopicName is null");
    return -kInvalid;
  }
  return listener->GetTopicInfo(TextOf(env, topic));
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_GetTopicsFromStream(
    JNIEnv *env, jobject, jlong handle, jstring stream, jobject result) {
  ListenerImpl *listener = ListenerOf(handle, "Client cannot be null");
  if (listener == nullptr) return kInvalid;
  const std::string name = TextOf(env, stream);
  std::vector<std::string> names;
  std::vector<int32_t> counts;
  const int err = listener->GetTopicsFromStream(env, stream != nullptr ? name.c_str() : nullptr,
                                                &names, &counts);
  if (err == 0 && result != nullptr) SetJniStringArray(env, names, &counts, result);
  return err;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TolvanJniListener_Join(JNIEnv *env, jobject,
                                                                         jlong handle,
                                                                         jbyteArray descriptor,
                                                                         jobject joinListener) {
  fs::JoinGroupResponse response;
  ListenerImpl *listener = ListenerOf(handle, "listener cannot be null");
  fs::JoinGroupDesc desc;
  if (listener == nullptr) {
    response.set_status(fs::ARGUMENTS_INVALID);
  } else if (descriptor == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Could not get JoinGroupDesc");
    response.set_status(fs::ARGUMENTS_INVALID);
  } else if (const std::string bytes = BytesOf(env, descriptor);
             !desc.ParseFromString(bytes)) {
    TESK_TRACE(StreamsClient, Error, "Could not parse JoinGroupDesc byte array");
    response.set_status(fs::ARGUMENTS_INVALID);
  } else {
    auto *callback = new TolvanJoinCallbackJNI(env, joinListener);
    response = listener->Join(env, desc, callback);
    // A join that failed keeps no callback.
    if (callback->refCount() == 0) {
      callback->ReleaseResources(env);
      delete callback;
    }
  }
  const std::string reply = response.SerializeAsString();
  jbyteArray out = NewBytes(env, reply.data(), reply.size());
  if (out == nullptr) ClearPendingException(env);
  return out;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_TopicRefresherList(
    JNIEnv *env, jobject, jlong handle, jobjectArray topics, jobject refresherListener) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  std::vector<std::string> names;
  if (!ReadTopicNames(env, topics, &names)) return kInvalid;
  return WithCallback(env, new TopicRefresherListCallbackJNI(env, refresherListener),
                      "TopicSubscription", [&](TopicRefresherListCallbackJNI *callback) {
                        return listener->TopicRefresherList(env, names, callback);
                      });
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniListener_TopicRefresherRegex(
    JNIEnv *env, jobject, jlong handle, jstring regex, jobject refresherListener) {
  ListenerImpl *listener = ListenerOf(handle);
  if (listener == nullptr) return kInvalid;
  const std::string pattern = TextOf(env, regex);
  return WithCallback(env, new TopicRefresherRegexCallbackJNI(env, refresherListener),
                      "RegexSubscription", [&](TopicRefresherRegexCallbackJNI *callback) {
                        return listener->TopicRefresherRegex(
                            env, regex != nullptr ? &pattern : nullptr, nullptr, callback);
                      });
}

}  // extern "C"
