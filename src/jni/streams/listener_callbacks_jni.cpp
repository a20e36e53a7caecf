#include "jni/streams/listener_callbacks_jni.h"

#include <climits>
#include <string>

#include "jni/jni_support.h"
#include "jni/streams/jni_stream_side.h"
#include "jni/streams/listener_java_data.h"
#include "platform/trace.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {
namespace jni {

namespace {

constexpr char kPartitionsSignature[] = "(Lcom/tesk/fs/jni/NativeData;)V";

// After a Java call: an exception it threw goes no further.
void AfterJavaCall(JNIEnv *env, const char *method) {
  if (ClearPendingException(env)) {
    TESK_TRACE(StreamsClient, Error, "Java callback %s threw an exception", method);
  }
}

}  // namespace

JavaListener::JavaListener(JNIEnv *env, jobject object, const char *signature,
                           std::initializer_list<const char *> methods) {
  if (object == nullptr) return;
  jclass cls = env->GetObjectClass(object);
  size_t i = 0;
  for (const char *name : methods) {
    if (i == 2) break;
    methods_[i] = env->GetMethodID(cls, name, signature);
    if (methods_[i] == nullptr) {
      ClearPendingException(env);
      TESK_TRACE(StreamsClient, Error, "Java listener has no method %s %s", name, signature);
    }
    ++i;
  }
  env->DeleteLocalRef(cls);
  object_ = env->NewGlobalRef(object);
}

JavaListener::~JavaListener() { Release(); }

void JavaListener::Release() {
  if (object_ == nullptr) return;
  JNIEnv *env = StreamThreadEnv();
  if (env != nullptr) env->DeleteGlobalRef(object_);
  object_ = nullptr;
  methods_[0] = methods_[1] = nullptr;
}

void JavaListener::CallWithPartitions(size_t i, TolvanTopicFeed *const *partitions,
                                      uint32_t count) const {
  if (object_ == nullptr || method(i) == nullptr) return;
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr) return;
  jobject data = NewNativeData(env);
  if (data == nullptr) return;
  if (FillNativeDataFromFeeds(env, partitions, count, data)) {
    env->CallVoidMethod(object_, method(i), data);
    AfterJavaCall(env, "with partitions");
  }
  env->DeleteLocalRef(data);
}

ListenerRebalanceCallbackJNI::ListenerRebalanceCallbackJNI(JNIEnv *env, jobject listener)
    : listener_(env, listener, kPartitionsSignature,
                {"onPartitionsAssigned", "onPartitionsRevoked"}) {
  TESK_TRACE(StreamsClient, Debug,
             "Assign callback %p, Revoke callback %p, callback listener object %p",
             static_cast<void *>(listener_.method(0)), static_cast<void *>(listener_.method(1)),
             static_cast<void *>(listener_.object()));
}

void ListenerRebalanceCallbackJNI::ReleaseResources(void *) { listener_.Release(); }

void ListenerRebalanceCallbackJNI::OnPartitionsAssigned(void *, TolvanTopicFeed *const *partitions,
                                                        uint32_t count) {
  listener_.CallWithPartitions(0, partitions, count);
}

void ListenerRebalanceCallbackJNI::OnPartitionsRevoked(void *, TolvanTopicFeed *const *partitions,
                                                       uint32_t count) {
  listener_.CallWithPartitions(1, partitions, count);
}

TopicRefresherListCallbackJNI::TopicRefresherListCallbackJNI(JNIEnv *env, jobject listener)
    : listener_(env, listener, kPartitionsSignature, {"updatedTopics"}) {
  TESK_TRACE(StreamsClient, Debug, "Update callback %p, callback listener object %p",
             static_cast<void *>(listener_.method(0)), static_cast<void *>(listener_.object()));
}

void TopicRefresherListCallbackJNI::ReleaseResources(void *) { listener_.Release(); }

void TopicRefresherListCallbackJNI::UpdatedTopics(void *, TolvanTopicFeed *const *topics,
                                                  uint32_t count) {
  listener_.CallWithPartitions(0, topics, count);
}

TopicRefresherRegexCallbackJNI::TopicRefresherRegexCallbackJNI(JNIEnv *env, jobject listener)
    : listener_(env, listener, kPartitionsSignature, {"updatedTopics"}) {
  TESK_TRACE(StreamsClient, Debug, "Update callback %p, callback listener object %p",
             static_cast<void *>(listener_.method(0)), static_cast<void *>(listener_.object()));
}

void TopicRefresherRegexCallbackJNI::ReleaseResources(void *) { listener_.Release(); }

void TopicRefresherRegexCallbackJNI::UpdatedTopics(void *, TolvanTopicFeed *const *topics,
                                                   uint32_t count) {
  listener_.CallWithPartitions(0, topics, count);
}

TolvanJoinCallbackJNI::TolvanJoinCallbackJNI(JNIEnv *env, jobject listener)
    : listener_(env, listener, "([B)V", {"onJoin", "onRejoin"}) {}

void TolvanJoinCallbackJNI::ReleaseResources(void *) { listener_.Release(); }

void TolvanJoinCallbackJNI::OnJoin(void *, const fs::JoinGroupResponse &reply) {
  Deliver(0, reply);
}

void TolvanJoinCallbackJNI::OnRejoin(void *, const fs::JoinGroupResponse &reply) {
  Deliver(1, reply);
}

void TolvanJoinCallbackJNI::Deliver(size_t method, const fs::JoinGroupResponse &reply) {
  if (listener_.object() == nullptr || listener_.method(method) == nullptr) return;
  const size_t size = reply.ByteSizeLong();
  if (size > INT_MAX) return;
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr) return;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (array == nullptr) {
    ClearPendingException(env);
    return;
  }
  jbyte *bytes = env->GetByteArrayElements(array, nullptr);
  if (bytes == nullptr) {
    ClearPendingException(env);
    env->DeleteLocalRef(array);
    return;
  }
  reply.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t *>(bytes));
  env->ReleaseByteArrayElements(array, bytes, 0);
  env->CallVoidMethod(listener_.object(), listener_.method(method), array);
  AfterJavaCall(env, method == 0 ? "onJoin" : "onRejoin");
  env->DeleteLocalRef(array);
}

ListenerCommitCallbackJNI::ListenerCommitCallbackJNI(JNIEnv *env, jobject callback,
                                                     bool deleteWhenDone)
    : ListenerCommitCallback(deleteWhenDone),
      callback_(env, callback, "(Lcom/tesk/fs/jni/NativeData;[J[Ljava/lang/String;I)V",
                {"onComplete"}) {}

void ListenerCommitCallbackJNI::OnCompletion(void *, int error, bool) {
  if (callback_.object() == nullptr || callback_.method(0) == nullptr) return;
  JNIEnv *env = StreamThreadEnv();
  if (env == nullptr) return;
  if (env->PushLocalFrame(8) != 0) {
    ClearPendingException(env);
    return;
  }
  const auto n = static_cast<jsize>(feeds.size());
  jobject data = NewNativeData(env);
  jlongArray offsetArray = env->NewLongArray(n);
  jclass stringClass = env->FindClass("java/lang/String");
  jstring empty = env->NewStringUTF("");
  jobjectArray metadataArray =
      stringClass != nullptr && empty != nullptr ? env->NewObjectArray(n, stringClass, empty)
                                                 : nullptr;
  ClearPendingException(env);
  if (data != nullptr && offsetArray != nullptr && metadataArray != nullptr &&
      FillNativeDataFromFeeds(env, feeds.data(), static_cast<uint32_t>(n), data)) {
    for (jsize i = 0; i < n && static_cast<size_t>(i) < offsets.size(); ++i) {
      const jlong offset = offsets[static_cast<size_t>(i)];
      env->SetLongArrayRegion(offsetArray, i, 1, &offset);
    }
    for (jsize i = 0; i < n && static_cast<size_t>(i) < metadatas.size(); ++i) {
      jstring text = env->NewStringUTF(metadatas[static_cast<size_t>(i)].c_str());
      if (text == nullptr) {
        ClearPendingException(env);
        continue;
      }
      env->SetObjectArrayElement(metadataArray, i, text);
      env->DeleteLocalRef(text);
    }
    env->CallVoidMethod(callback_.object(), callback_.method(0), data, offsetArray,
                        metadataArray, static_cast<jint>(error));
    AfterJavaCall(env, "onComplete");
  }
  env->PopLocalFrame(nullptr);
}

void ListenerCommitCallbackJNI::ReleaseEntries(void *, bool releaseTarget) {
  ClearEntries();
  if (releaseTarget) callback_.Release();
}

}  // namespace jni
}  // namespace tesk
