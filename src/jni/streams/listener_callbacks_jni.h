// The consumer's callbacks into Java objects: rebalances, commit
// completions, topic-refresher updates and group-join results. Each keeps a
// global reference to its Java object and the ids of the methods it calls,
// taken from the object's class; a method the class lacks is not called.
// The engine may call them on any thread: each uses the running thread's
// environment (attaching the thread to the Java machine when it is not),
// and clears whatever exception the Java method leaves.
#pragma once

#include <jni.h>

#include "streams/consumer/listener_callbacks.h"

namespace tesk {
namespace jni {

// A Java object and the ids of its methods of one signature.
class JavaListener {
 public:
  // `object` may be null (then nothing is called and nothing held).
  JavaListener(JNIEnv *env, jobject object, const char *signature,
               std::initializer_list<const char *> methods);
  ~JavaListener();
  JavaListener(const JavaListener &) = delete;
  JavaListener &operator=(const JavaListener &) = delete;

  // Deletes the global reference (with the running thread's environment).
  void Release();
  jobject object() const { return object_; }
  jmethodID method(size_t i) const { return i < 2 ? methods_[i] : nullptr; }
  // Calls method `i` with a NativeData object of the partitions.
  void CallWithPartitions(size_t i, TolvanTopicFeed *const *partitions, uint32_t count) const;

 private:
  jobject object_ = nullptr;
  jmethodID methods_[2] = {nullptr, nullptr};
};

class ListenerRebalanceCallbackJNI : public ListenerRebalanceCallback {
 public:
  ListenerRebalanceCallbackJNI(JNIEnv *env, jobject listener);
  void ReleaseResources(void *env) override;
  void OnPartitionsAssigned(void *env, TolvanTopicFeed *const *partitions,
                            uint32_t count) override;
  void OnPartitionsRevoked(void *env, TolvanTopicFeed *const *partitions,
                           uint32_t count) override;

 private:
  JavaListener listener_;
};

class TopicRefresherListCallbackJNI : public TopicRefresherListCallback {
 public:
  TopicRefresherListCallbackJNI(JNIEnv *env, jobject listener);
  void ReleaseResources(void *env) override;
  void UpdatedTopics(void *env, TolvanTopicFeed *const *topics, uint32_t count) override;

 private:
  JavaListener listener_;
};

class TopicRefresherRegexCallbackJNI : public TopicRefresherRegexCallback {
 public:
  TopicRefresherRegexCallbackJNI(JNIEnv *env, jobject listener);
  void ReleaseResources(void *env) override;
  void UpdatedTopics(void *env, TolvanTopicFeed *const *topics, uint32_t count) override;

 private:
  JavaListener listener_;
};

// "onJoin" and "onRejoin" get the serialized join reply.
class TolvanJoinCallbackJNI : public ListenerJoinCallback {
 public:
  TolvanJoinCallbackJNI(JNIEnv *env, jobject listener);
  void ReleaseResources(void *env) override;
  void OnJoin(void *env, const fs::JoinGroupResponse &reply) override;
  void OnRejoin(void *env, const fs::JoinGroupResponse &reply) override;

 private:
  void Deliver(size_t method, const fs::JoinGroupResponse &reply);
  JavaListener listener_;
};

// "onComplete" gets the partitions, their offsets, their metadata (empty
// strings without) and the error, also when the commit completed while
// the consumer was closing.
class ListenerCommitCallbackJNI : public ListenerCommitCallback {
 public:
  // `callback` may be null.
  ListenerCommitCallbackJNI(JNIEnv *env, jobject callback, bool deleteWhenDone);
  void OnCompletion(void *env, int error, bool consumerOpen) override;
  // `releaseTarget` also lets go of the Java callback.
  void ReleaseEntries(void *env, bool releaseTarget) override;

 private:
  JavaListener callback_;
};

}  // namespace jni
}  // namespace tesk
