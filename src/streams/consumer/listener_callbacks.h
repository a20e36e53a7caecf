// The events a consumer reports to its application, each through an
// abstract callback that the C API and the Java binding derive from:
// partitions assigned and revoked (rebalance), a commit completed, topic
// lists seen by a topic refresher, and group-join results.
//
// Reference-counted callbacks are created with no reference and handed to
// one engine call; when that call fails the front end releases the
// callback's resources and deletes it. An engine thread that calls a held
// callback takes a reference for the duration of the call (with the
// consumer's state lock released); the last release frees the callback.
// The JNI environment handed around is the calling thread's, or null.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvanserver.pb.h"

namespace tesk {

class TolvanTopicFeed;

class RefCountedCallback {
 public:
  virtual ~RefCountedCallback() = default;
  // Frees what the object holds outside native memory (Java references).
  virtual void ReleaseResources(void *env) = 0;

  void AddRef() { refCount_.fetch_add(1); }
  // The caller that brings the count to 0 releases and deletes.
  void Release(void *env);
  int32_t refCount() const { return refCount_.load(); }

 private:
  std::atomic<int32_t> refCount_{0};
};

// Rebalances: the partitions are valid during the call only.
class ListenerRebalanceCallback : public RefCountedCallback {
 public:
  virtual void OnPartitionsAssigned(void *env, TolvanTopicFeed *const *partitions,
                                    uint32_t count) = 0;
  virtual void OnPartitionsRevoked(void *env, TolvanTopicFeed *const *partitions,
                                   uint32_t count) = 0;
};

class TopicRefresherListCallback : public RefCountedCallback {
 public:
  virtual void UpdatedTopics(void *env, TolvanTopicFeed *const *topics, uint32_t count) = 0;
};

class TopicRefresherRegexCallback : public RefCountedCallback {
 public:
  virtual void UpdatedTopics(void *env, TolvanTopicFeed *const *topics, uint32_t count) = 0;
};

// Group-join results delivered by the group heartbeat: a join reply whose
// status and join information are those the heartbeat heard.
class ListenerJoinCallback : public RefCountedCallback {
 public:
  virtual void OnJoin(void *env, const fs::JoinGroupResponse &reply) = 0;
  virtual void OnRejoin(void *env, const fs::JoinGroupResponse &reply) = 0;
};

// A commit's completion; not counted: it belongs to the engine once a
// commit call has it and is used by one thread at a time. The entries are
// what the completed commit reports: the creator's (commits of given
// offsets) or the engine's copies (commits of all positions).
class ListenerCommitCallback {
 public:
  explicit ListenerCommitCallback(bool deleteWhenDone) : deleteWhenDone(deleteWhenDone) {}
  virtual ~ListenerCommitCallback() { ClearEntries(); }
  ListenerCommitCallback(const ListenerCommitCallback &) = delete;
  ListenerCommitCallback &operator=(const ListenerCommitCallback &) = delete;

  // `consumerOpen` is false when the commit completed while the consumer
  // was closing.
  virtual void OnCompletion(void *env, int error, bool consumerOpen) = 0;
  // Frees the entries; `releaseTarget` also lets go of what the callback
  // calls (the consumer's default callback at its destruction).
  virtual void ReleaseEntries(void *env, bool releaseTarget);

  // Deletes the feeds and empties the entries.
  void ClearEntries();
  bool HasEntries() const { return !feeds.empty(); }

  std::vector<TolvanTopicFeed *> feeds;  // owned
  std::vector<int64_t> offsets;
  std::vector<std::string> metadatas;  // empty, or one per feed
  const bool deleteWhenDone;
};

// Reports `error` through `callback` and frees its entries, then deletes
// a one-shot callback. `delivered` is false when the consumer is closing.
void CompleteCommitCallback(void *env, ListenerCommitCallback *callback, int error,
                            bool delivered);

}  // namespace tesk
