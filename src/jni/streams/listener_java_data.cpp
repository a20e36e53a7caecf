#include "jni/streams/listener_java_data.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/result_set.h"
#include "streams/full_topic_name.h"
#include "streams/stream_clusters.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace jni {

namespace {

// An id of the class of the first object it was needed on.
template <typename Id>
struct ClassMember {
  const char *name;
  const char *signature;
  std::atomic<bool> ready{false};
  jclass cls = nullptr;  // global reference
  Id id = nullptr;
};

jmethodID Lookup(JNIEnv *env, jclass cls, const ClassMember<jmethodID> &m) {
  return env->GetMethodID(cls, m.name, m.signature);
}
jfieldID Lookup(JNIEnv *env, jclass cls, const ClassMember<jfieldID> &m) {
  return env->GetFieldID(cls, m.name, m.signature);
}

// The id for `object`: the cached one when the object is of its class,
// else its own class's (null when the class lacks the member).
template <typename Id>
Id MemberOf(JNIEnv *env, jobject object, ClassMember<Id> *member) {
  if (object == nullptr) return nullptr;
  if (!member->ready.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(StreamMutex());
    if (!member->ready.load(std::memory_order_relaxed)) {
      jclass cls = env->GetObjectClass(object);
      const Id id = Lookup(env, cls, *member);
      ClearPendingException(env);
      if (id != nullptr) {
        member->cls = static_cast<jclass>(env->NewGlobalRef(cls));
        member->id = id;
        member->ready.store(member->cls != nullptr, std::memory_order_release);
      }
      env->DeleteLocalRef(cls);
    }
  }
  if (member->ready.load(std::memory_order_acquire) && env->IsInstanceOf(object, member->cls)) {
    return member->id;
  }
  jclass cls = env->GetObjectClass(object);
  const Id id = Lookup(env, cls, *member);
  ClearPendingException(env);
  env->DeleteLocalRef(cls);
  if (id == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Java object has no member %s %s", member->name,
               member->signature);
  }
  return id;
}

ClassMember<jfieldID> g_longData{"long_data", "[J"};
ClassMember<jfieldID> g_byteData{"byte_data", "[B"};
ClassMember<jmethodID> g_setStrings{"SetStringArrayElements", "(Ljava/lang/String;[I[II)V"};
ClassMember<jmethodID> g_setOffset{"SetOffsetAndMetadata", "(Ljava/lang/String;J)V"};

struct NativeDataClass {
  std::atomic<bool> ready{false};
  jclass cls = nullptr;  // global reference
  jmethodID ctor = nullptr;
};
NativeDataClass g_nativeData;

jintArray NewIntArray(JNIEnv *env, const std::vector<jint> &values) {
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  if (array == nullptr) {
    ClearPendingException(env);
    return nullptr;
  }
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return array;
}

// Element `i` of a string array: false when it is null.
bool ElementText(JNIEnv *env, jobjectArray array, jsize i, std::string *out) {
  auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
  bool present = false;
  {
    const Utf8 chars(env, element);
    if (chars.get() != nullptr) {
      out->assign(chars.get(), chars.size());
      present = true;
    }
  }
  ClearPendingException(env);
  if (element != nullptr) env->DeleteLocalRef(element);
  return present;
}

}  // namespace

bool CacheNativeDataClass(JNIEnv *env) {
  if (g_nativeData.ready.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(StreamMutex());
  if (g_nativeData.ready.load(std::memory_order_relaxed)) return true;
  jclass cls = env->FindClass("com/tesk/fs/jni/NativeData");
  jmethodID ctor = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
  ClearPendingException(env);
  if (ctor != nullptr) {
    g_nativeData.cls = static_cast<jclass>(env->NewGlobalRef(cls));
    g_nativeData.ctor = ctor;
    g_nativeData.ready.store(g_nativeData.cls != nullptr, std::memory_order_release);
  } else {
    TESK_TRACE(StreamsClient, Error, "Could not find class com/tesk/fs/jni/NativeData");
  }
  if (cls != nullptr) env->DeleteLocalRef(cls);
  return g_nativeData.ready.load(std::memory_order_acquire);
}

jobject NewNativeData(JNIEnv *env) {
  if (!CacheNativeDataClass(env)) return nullptr;
  jobject data = env->NewObject(g_nativeData.cls, g_nativeData.ctor);
  if (data == nullptr) ClearPendingException(env);
  return data;
}

bool SetJniPollResult(JNIEnv *env, jobject target, const int64_t *words, size_t wordCount,
                      const uint8_t *bytes, size_t byteCount) {
  if (wordCount > INT_MAX || byteCount > INT_MAX) return false;
  jfieldID longField = MemberOf(env, target, &g_longData);
  jfieldID byteField = bytes != nullptr ? MemberOf(env, target, &g_byteData) : nullptr;
  if (longField == nullptr || (bytes != nullptr && byteField == nullptr)) return false;
  jlongArray longs = env->NewLongArray(static_cast<jsize>(wordCount));
  if (longs == nullptr) {
    ClearPendingException(env);
    return false;
  }
  env->SetLongArrayRegion(longs, 0, static_cast<jsize>(wordCount),
                          reinterpret_cast<const jlong *>(words));
  if (bytes != nullptr) {
    jbyteArray array = NewBytes(env, bytes, byteCount);
    if (array == nullptr) {
      ClearPendingException(env);
      env->DeleteLocalRef(longs);
      return false;
    }
    env->SetObjectField(target, byteField, array);
    env->DeleteLocalRef(array);
  }
  env->SetObjectField(target, longField, longs);
  env->DeleteLocalRef(longs);
  return true;
}

bool FillNativeDataFromFeeds(JNIEnv *env, TolvanTopicFeed *const *partitions, uint32_t count,
                             jobject target) {
  std::vector<int64_t> words;
  words.reserve(5 * static_cast<size_t>(count));
  std::string bytes;
  for (uint32_t i = 0; i < count; ++i) {
    TolvanTopicFeed *partition = partitions[i];
    partition->InitShortNames();
    const std::string_view stream = partition->shortStreamName();
    const std::string &topic = partition->topicName();
    words.push_back(static_cast<int64_t>(stream.size()));
    words.push_back(static_cast<int64_t>(bytes.size()));
    bytes.append(stream);
    words.push_back(static_cast<int64_t>(topic.size()));
    words.push_back(static_cast<int64_t>(bytes.size()));
    bytes.append(topic);
    words.push_back(partition->feedId());
  }
  return SetJniPollResult(env, target, words.data(), words.size(),
                          reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

bool FlattenForJni(JNIEnv *env, ListenerResultSet *set, jobject target) {
  std::vector<int64_t> words;
  set->Flatten(&words);
  static const uint8_t kNone = 0;
  const uint8_t *bytes = set->buffer() != nullptr ? set->buffer() : &kNone;
  return SetJniPollResult(env, target, words.data(), words.size(), bytes, set->bytesUsed());
}

void SetJniStringArray(JNIEnv *env, const std::vector<std::string> &texts,
                       const std::vector<int32_t> *counts, jobject target) {
  jmethodID setter = MemberOf(env, target, &g_setStrings);
  if (setter == nullptr) return;
  std::string joined;
  std::vector<jint> lengths;
  for (const std::string &text : texts) {
    joined += text;
    lengths.push_back(static_cast<jint>(text.size()));
  }
  jstring all = env->NewStringUTF(joined.c_str());
  jintArray lengthArray = all != nullptr ? NewIntArray(env, lengths) : nullptr;
  jintArray countArray = nullptr;
  if (counts != nullptr && lengthArray != nullptr) {
    countArray = NewIntArray(env, std::vector<jint>(counts->begin(), counts->end()));
  }
  if (lengthArray != nullptr && (counts == nullptr || countArray != nullptr)) {
    env->CallVoidMethod(target, setter, all, lengthArray, countArray,
                        static_cast<jint>(texts.size()));
  }
  ClearPendingException(env);
  for (jobject local : {static_cast<jobject>(all), static_cast<jobject>(lengthArray),
                        static_cast<jobject>(countArray)}) {
    if (local != nullptr) env->DeleteLocalRef(local);
  }
}

void SetOffsetAndMetadata(JNIEnv *env, jobject target, int64_t offset,
                          const std::string *metadata) {
  jmethodID setter = MemberOf(env, target, &g_setOffset);
  if (setter == nullptr) return;
  jstring text = metadata != nullptr ? env->NewStringUTF(metadata->c_str()) : nullptr;
  if (metadata != nullptr && text == nullptr) {
    ClearPendingException(env);
    return;
  }
  env->CallVoidMethod(target, setter, text, static_cast<jlong>(offset));
  ClearPendingException(env);
  if (text != nullptr) env->DeleteLocalRef(text);
}

bool ReadStringArray(JNIEnv *env, jobjectArray array, std::vector<std::string> *out,
                     jsize *nullAt) {
  *nullAt = -1;
  if (array == nullptr) return false;
  const jsize n = env->GetArrayLength(array);
  for (jsize i = 0; i < n; ++i) {
    std::string text;
    if (!ElementText(env, array, i, &text)) {
      *nullAt = i;
      return false;
    }
    out->push_back(std::move(text));
  }
  return true;
}

int GetFeedsFromJniData(JNIEnv *env, jobjectArray names, jintArray ids, OwnedFeeds *out) {
  if (names == nullptr || ids == nullptr) return kInvalid;
  const jsize n = env->GetArrayLength(names);
  if (env->GetArrayLength(ids) != n) {
    TESK_TRACE(StreamsClient, Error,
               "getFeedFromJniData failed: %d topic names for %d partition ids", n,
               env->GetArrayLength(ids));
    return kInvalid;
  }
  std::vector<jint> feedIds(static_cast<size_t>(n));
  env->GetIntArrayRegion(ids, 0, n, feedIds.data());
  for (jsize i = 0; i < n; ++i) {
    std::string name;
    if (!ElementText(env, names, i, &name)) {
      TESK_TRACE(StreamsClient, Error, "getFeedFromJniData failed:  null streamTopicName");
      return kInvalid;
    }
    size_t colon = 0;
    size_t topicLength = 0;
    if (CheckFullTopicName(name, &colon, &topicLength) != FullNameCheck::kValid) {
      TESK_TRACE(StreamsClient, Error, "Creating TolvanTopicFeed for %s failed with %d", name,
                 kInvalid);
      return kInvalid;
    }
    auto feed = std::make_unique<TolvanTopicFeed>(name, colon, topicLength,
                                                  feedIds[static_cast<size_t>(i)]);
    feed->InitShortNames();
    out->push_back(std::move(feed));
  }
  return 0;
}

std::vector<TolvanTopicFeed *> FeedPointers(const OwnedFeeds &feeds) {
  std::vector<TolvanTopicFeed *> pointers;
  pointers.reserve(feeds.size());
  for (const auto &feed : feeds) pointers.push_back(feed.get());
  return pointers;
}

}  // namespace jni
}  // namespace tesk
