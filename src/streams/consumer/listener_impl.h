// The consumer engine: one ListenerImpl per consumer handle of the C API
// or the Java binding. It subscribes to topics, patterns or partitions,
// keeps one feed buffer per partition it reads, fetches them through one
// message fetcher per stream server, hands fetched messages out through
// polls, joins consumer groups with heartbeats, and commits positions.
//
// Locks, in this order: the subscription lock or the refresher lock (never
// both), then the state lock, then the client's open-stream lock and a
// scanner's lock. The state lock guards every member, every feed buffer
// and every fetcher; server calls and application callbacks run with it
// released. Rebalance callbacks run with the subscription lock held: an
// operation called from inside one that would take that lock again answers
// 35 instead of waiting for itself.
//
// Closing has two stages: Close on the caller's thread (the handle is
// invalid at once, the final commit is made, the threads are woken), then
// the destruction on a flusher thread, which joins the threads and frees
// the consumer once no poll result refers to it any more.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"
#include "security.pb.h"
#include "streams/consumer/listener_callbacks.h"
#include "streams/consumer/owned_mutex.h"
#include "streams/tolvan_client.h"
#include "streams/tolvan_topic_feed.h"
#include "tolvanserver.pb.h"

namespace tesk {

class AsyncReqBuffer;
class CPollQueue;
class FeedBuffer;
class FetchWorkItem;
class JoinerHBWorkItem;
class ListenerResultSet;
class ListenerResultSetFeed;
class ListenerTopicEntry;
class MessageFetcher;
class RpcBinding;
class SubscriberHBWorkItem;
class SubscriptionQueue;
class SubscriptionWorkItem;
struct DecodedFeedRow;
struct PendingTopicUpdate;
struct ScanBuffer;
struct TopicPattern;

// One record of a group listing: the partitions each consumer of a group
// holds of a topic.
struct ConsumerGroupAssignInfo {
  std::string stream;
  std::string topic;
  std::string group;
  int32_t error = 0;
  std::vector<std::string> consumers;
  std::vector<std::vector<int32_t>> assignments;  // per consumer
};

// "stream:topic" of a partition, the stream without the default cluster's
// prefix: the key of the consumer's topic tables.
std::string PartitionTopicName(TolvanTopicFeed *partition);

// The pending partition list of a subscription answer.
std::unique_ptr<PendingTopicUpdate> PendingUpdateOf(const fs::TopicSubscription &subscription);

// Topic tables: full name -> entry (one count each).
using TopicTable = std::unordered_map<std::string, ListenerTopicEntry *>;
// Stream name -> topics of the stream (one count each).
using StreamTopics = std::map<std::string, std::vector<ListenerTopicEntry *>>;

class ListenerImpl : public TolvanClient {
 public:
  static constexpr int64_t kReservationUnit = 65536;
  static constexpr size_t kMaxErrorEntries = 100;
  static constexpr int64_t kEndOffset = 0x7fffffffffffffff;

  // Null when the consumer could not be made (its half-built object is
  // closed). `defaultCommit` (owned from here on) completes the automatic
  // commits. `javaConsumer` is a Java global reference kept for the
  // consumer's life (null from C); `java` the Java caller of a consumer
  // opened from Java.
  static ListenerImpl *Create(const TolvanConfig *config, void *env, void *javaConsumer,
                              const fs::CredentialsMsg *credentials,
                              ListenerCommitCallback *defaultCommit,
                              std::unique_ptr<StreamJavaSide> java = nullptr);

  // First stage of closing (see above); the C API passes 2147483647 ms.
  // 0, or kDeadlock from inside a rebalance callback.
  int Close(void *env, uint64_t timeoutMs);
  // The number of consumers not yet destroyed in the process; waits (up
  // to `timeoutMs` of real time) for it to reach 0 when asked.
  static int64_t LiveConsumers();
  static bool WaitForDestroyedConsumers(int64_t timeoutMs);

  // Polls (listener_poll.cpp). 0, 4 (woken), 22 (closing) or the error of
  // the last subscription work item run.
  int Poll(ListenerResultSet *set, uint64_t timeoutMs);
  void Wakeup();
  // True when a poll has more to do than drain feed buffers: a wake-up or
  // close to answer, subscription work to run, partition errors to report
  // (state lock held).
  bool PollHasWorkFirst() const;
  // The messages the C poll drained and has not handed out yet (state lock
  // held); dropped by the destruction.
  std::shared_ptr<CPollQueue> &cPollQueue() { return cPollQueue_; }

  // Subscriptions (listener_subscribe.cpp). 0 or 22 (35 from inside a
  // rebalance callback).
  int SubscribeTopics(void *env, const std::vector<std::string> &names,
                      ListenerRebalanceCallback *callback, bool locksHeld);
  int SubscribeRegex(void *env, const std::string &pattern, const std::string *blacklist,
                     ListenerRebalanceCallback *callback);
  int AssignFeeds(void *env, TolvanTopicFeed *const *partitions, uint32_t count,
                  bool keepCurrent);
  int Unsubscribe(void *env);
  int UnassignFeeds(TolvanTopicFeed *const *partitions, uint32_t count);

  // Commits (listener_commit.cpp); `callback` belongs to the engine.
  int CommitAll(void *env, bool synchronous, ListenerCommitCallback *callback);
  int Commit(void *env, TolvanTopicFeed *const *partitions, const int64_t *offsets,
             const std::string *metadata, uint32_t count, bool synchronous,
             ListenerCommitCallback *callback);
  int QueryCommitted(TolvanTopicFeed *partition, int64_t *offset, std::string *metadata,
                     bool *hasMetadata);
  int QueryPosition(TolvanTopicFeed *partition, int64_t *position);

  // Seek, pause and resume (listener_seek.cpp).
  int Seek(TolvanTopicFeed *const *partitions, const int64_t *offsets, uint32_t count);
  int Pause(TolvanTopicFeed *const *partitions, uint32_t count);
  int Resume(TolvanTopicFeed *const *partitions, uint32_t count);
  int Paused(void *env, std::vector<TolvanTopicFeed *> *out);

  // Groups and listings (listener_groups.cpp). New partitions and texts
  // belong to the caller.
  fs::JoinGroupResponse Join(void *env, const fs::JoinGroupDesc &desc,
                             ListenerJoinCallback *callback);
  int GetAssignmentList(void *env, std::vector<TolvanTopicFeed *> *out);
  int GetSubscriptionList(void *env, std::vector<std::string> *out);
  int ListConsumerGroups(const char *name, const char *groupFilter, int64_t timeLimitMs,
                         int32_t *groups, std::vector<ConsumerGroupAssignInfo *> *records);

  // Stream and topic queries (listener_queries.cpp).
  int GetTopicsFromStream(void *env, const char *name, std::vector<std::string> *names,
                          std::vector<int32_t> *partitions);
  // The topic's partition count, or a negative error.
  int GetTopicInfo(const std::string &fullName);

  // Topic watches (listener_watches.cpp).
  int TopicRefresherList(void *env, const std::vector<std::string> &names,
                         TopicRefresherListCallback *callback);
  int TopicRefresherRegex(void *env, const std::string *pattern, const std::string *blacklist,
                          TopicRefresherRegexCallback *callback);

  // The last offset of a partition from its stream server (0 with it, or
  // the error); uniquifier 0 answers 2 without a call.
  int GetFeedStat(TolvanTopicFeed *partition, int32_t topicUniq, int64_t *lastOffset);
  bool HeldFeedLastOffset(TolvanTopicFeed *partition, int64_t *lastOffset, int *err) override;

  const std::string &listenerId() const { return listenerId_; }
  void *javaConsumer() const { return javaConsumer_; }
  bool partOfGroup() const { return !config().groupId().empty(); }

  // Held by result sets: the consumer is freed after its destruction only
  // once no hold is left.
  void AddHold();
  void DropHold();

  // --- Engine internals used by the consumer's helper classes. ---
  std::mutex &stateLock() { return stateLock_; }
  bool markedForClose() const { return markedForClose_; }
  bool asyncSubscriptions() const { return asyncSubscriptionCallbackEnabled_; }
  // Subscription work queued now waits: the unsubscription of a close is
  // sent after its final commit.
  bool subscriptionWorkHeld() const { return leaveHeld_; }
  // The thread's user for calls on `client`: the consumer's identity.
  int SetThreadUser(FennClient *client) const { return SetCallerIdentity(client); }
  void NotifyPollWaiters() { pollCond_.notify_all(); }
  void NotifyWorkItemWaiters() { workItemCond_.notify_all(); }
  std::condition_variable &workItemCond() { return workItemCond_; }
  int TakeWakeup();

  // Feeds and fetching (listener_feeds.cpp); state lock held unless said.
  MessageFetcher *GetOrCreateFetcher(RpcBinding *const *bindings, int count, FennClient *client);
  // The fetcher of (bindings, client), or null.
  MessageFetcher *FindFetcher(RpcBinding *const *bindings, FennClient *client) const;
  // A fetcher thread's body, without the state lock: the fetcher of
  // (bindings, client) is looked up first; without one the thread ends.
  void FetchData(RpcBinding *const *bindings, int count, FennClient *client);
  void AddFeed(FeedBuffer *feed, const int64_t *startOffset);
  void RemoveFeed(TolvanTopicFeed *partition);
  void DeactivateFeed(FeedBuffer *feed);
  // Without the state lock.
  int CreateNewFeedBuffer(TolvanTopicFeed *partition, ListenerTopicEntry *entry,
                          const int64_t *startOffset, FeedBuffer **out);
  bool PrepareFetchWorkItem(FetchWorkItem *item, bool flag,
                            std::unique_lock<std::mutex> *lock);
  void ReturnBufferMemory(int64_t bytes, bool noRedistribute);
  bool StartHelperWorkItem(MessageFetcher *fetcher);
  // Without the state lock: repairs feeds whose fetch failed.
  void SingleScan(FetchWorkItem *item, FeedBuffer *chain);
  void AddToReadyList(FeedBuffer *feed);
  void RemoveFromReadyList(FeedBuffer *feed);
  void AppendReleasedBuffers(ScanBuffer *chain);
  // Records an error (13) or end-of-feed (-1) entry when fewer than 100
  // wait.
  void AddFeedError(TolvanTopicFeed *partition, int32_t code);
  void CountFeedBuffer(int delta) { nFeedBuffers_ += delta; }
  int64_t bufferMemoryInUse() const { return curBufferMemoryInUse_; }
  // The start position of a feed without one (state lock held; released
  // while the cursor is read).
  int GetStartPosition(FeedBuffer *feed, int64_t *offset, std::unique_lock<std::mutex> *lock);
  // First stored offset at or after the feed's start (state lock held).
  int GetFirstUnexpiredRecordOffset(FeedBuffer *feed, int64_t *offset,
                                    std::unique_lock<std::mutex> *lock);

  // Subscription work (subscription_work.cpp).
  int RunSubscriptionItem(SubscriptionWorkItem *item, void *env);
  void EnqueueSubscriptionWorkItem(int32_t type, StreamTopics *table);
  // Both locks held.
  void RunFullRediscovery(void *env, const std::string &stream,
                          std::unique_lock<std::mutex> *lock);
  ListenerTopicEntry *FindTopicEntry(const std::string &fullName);
  void RegisterStreamHeartbeat(SubscriptionQueue *queue);
  std::map<std::pair<RpcBinding *, FennClient *>, SubscriberHBWorkItem *> &subscriberHBItems() {
    return subscriberHBItems_;
  }
  void CountSubscriptionItem(int delta);
  int32_t subscriptionItems() const { return nSubscrWorkItems_; }

  // Heartbeats (heartbeat_items.cpp).
  int InitJoinerHBWorkItem();
  OwnedMutex &subscriptionLock() { return subscriptionLock_; }
  fs::HeartbeatRequest HeartbeatRequestBase(int type) const;
  uint64_t joinSeq_ = 0;
  ListenerJoinCallback *joinCallback() const { return joinCallback_; }

 private:
  ListenerImpl(const TolvanConfig *config, int *err, void *javaConsumer,
               const fs::CredentialsMsg *credentials, ListenerCommitCallback *defaultCommit,
               std::unique_ptr<StreamJavaSide> java);
  ~ListenerImpl() override;

  // Threads (listener_impl.cpp).
  static void *AutoCommitterMain(void *self);
  static void *MetadataRefresherMain(void *self);
  static void *HeartbeatMain(void *self);
  static void *UnknownTopicRefresherMain(void *self);
  static void *FetcherMain(void *fetcher);
  static void *TopicRefresherMain(void *self);
  static void DeletionJob(void *env, void *self, int32_t unused);
  void Teardown();
  // Schedules every heartbeat not under way (state lock held).
  void HeartbeatPass();
  // Waits on `cond` for `ms` of the library clock, a signal, the close or
  // `woken()` (looked at again through the wait, so that a signal lost
  // while a step of a test's clock ended still ends it).
  void TimedWait(int64_t ms, std::condition_variable *cond, std::unique_lock<std::mutex> *lock,
                 const std::function<bool()> &woken = nullptr);
  // Takes the subscription lock unless this thread holds it already
  // (false, logged: the caller answers kDeadlock).
  bool LockSubscriptions(const char *operation, std::unique_lock<OwnedMutex> *lock);
  bool LockRefresher(const char *operation, std::unique_lock<OwnedMutex> *lock);

  // Helper job of a fetcher (listener_feeds.cpp).
  static void HelperJob(void *env, void *item, int32_t unused);

  // Poll internals (listener_poll.cpp).
  void PollLockHeld(ListenerResultSet *set);
  int AddRowMessages(ListenerResultSet *set, ListenerResultSetFeed *resultFeed, FeedBuffer *feed,
                     DecodedFeedRow *row, bool *setFull, bool *rowUnfinished);
  bool ErrorPass(ListenerResultSet *set);
  int MoveSubscriptionWorkItems();
  void MoveIncomingWorkItems();
  int RunSubscriptionWorkItems();

  // Subscription internals (listener_subscribe.cpp); both locks held.
  int AddFeeds(void *env, const std::vector<TolvanTopicFeed *> &partitions,
               ListenerTopicEntry *entry, ListenerRebalanceCallback *callback,
               std::unique_lock<std::mutex> *lock);
  int RemoveFeeds(void *env, const std::vector<TolvanTopicFeed *> &partitions,
                  ListenerRebalanceCallback *callback, std::unique_lock<std::mutex> *lock);
  void RefreshStreamTopicSubscriptions(void *env, int32_t type, const std::string *stream,
                                       std::unique_lock<std::mutex> *lock);
  // `keepAssigned` (a closing group consumer that commits last): assigned
  // partitions are only detached from their fetchers, so that the final
  // commit still finds their positions.
  void UnsubscribeAllTopics(void *env, std::unique_lock<std::mutex> *lock,
                            bool keepAssigned = false);
  void DropRegexSubscription();
  void ReplaceRebalanceCallback(void *env, ListenerRebalanceCallback *callback);
  bool ServerAssigned() const;
  void AddTopic(ListenerTopicEntry *entry);
  void RemoveTopic(ListenerTopicEntry *entry);
  void AddUnknownTopic(ListenerTopicEntry *entry);
  int CheckTopicFeed(TolvanTopicFeed *partition, int32_t *topicUniq);

  // Subscription work internals (subscription_work.cpp).
  int ProcessSubscriptionRequest(SubscriptionWorkItem *item, void *env);
  void ProcessTopicUpdates(SubscriptionWorkItem *item, void *env);
  int32_t ApplyPendingTopicUpdate(ListenerTopicEntry *entry, std::vector<TolvanTopicFeed *> *added,
                                  std::vector<TolvanTopicFeed *> *removed, bool *newTopic);

  // Topic refresh (listener_refresh.cpp); both locks held.
  // Reads the meta rows of `table`'s topics, a stream and up to 100 topics
  // a read with `lock` let go, and hands each entry with its error and row
  // to `each` (under `lock`) before dropping the table's reference.
  void ReadTopicMetaBatches(
      StreamTopics &table, std::unique_lock<std::mutex> *lock,
      const std::function<void(ListenerTopicEntry *, int, const fs::TolvanTopicMetaEntry &)> &each);
  void RefreshTopicMetaEntries(void *env, StreamTopics *table, std::unique_lock<std::mutex> *lock);
  void RefreshUnknownTopics(void *env);
  void RevokeTopic(void *env, ListenerTopicEntry *entry, std::unique_lock<std::mutex> *lock);
  void GrowTopic(void *env, ListenerTopicEntry *entry, size_t before,
                 std::unique_lock<std::mutex> *lock);

  // Commit internals (listener_commit.cpp).
  // `forClose`: the close's final commit, which keeps its permission until
  // it succeeds.
  int CommitAllLocal(void *env, ListenerCommitCallback *callback, bool forClose);
  int CommitLocal(void *env, TolvanTopicFeed *const *partitions, const int64_t *offsets,
                  const std::string *metadata, uint32_t count, ListenerCommitCallback *callback);
  int CommitAllGroup(void *env, bool synchronous, ListenerCommitCallback *callback,
                     bool forClose);
  int CommitGroup(void *env, TolvanTopicFeed *const *partitions, const int64_t *offsets,
                  const std::string *metadata, uint32_t count, bool synchronous,
                  ListenerCommitCallback *callback);
  struct CommitJob;
  // State lock held; a synchronous write answers the first row that
  // failed (1 for a lost condition).
  int WriteCursors(void *env, std::vector<FeedBuffer *> feeds, std::vector<int64_t> offsets,
                   std::vector<std::string> metadata, bool synchronous,
                   ListenerCommitCallback *callback, bool forClose,
                   std::unique_lock<std::mutex> *lock);
  static void AsyncCommitJob(void *env, void *job, int32_t unused);
  void RunAsyncCommit(void *env, CommitJob *job);
  int FetchCursor(TolvanTopicFeed *partition, int32_t topicUniq, int64_t *offset,
                  std::string *metadata, bool *hasMetadata);
  int CommitAllForClose(void *env);
  // Runs the unsubscription work of a close (the group leave) and waits
  // until it ended or the deadline passed.
  void LeaveOnClose(int64_t deadlineMs);

  // Seek internals (listener_seek.cpp); state lock held.
  void PauseFeeds(TolvanTopicFeed *const *partitions, uint32_t count, int mode);
  void ResumeFeeds(TolvanTopicFeed *const *partitions, uint32_t count, int mode);

  // Pattern scans (listener_queries.cpp).
  void FetchTopicsForRegex(TopicPattern *pattern, TopicPattern *blacklist, bool subscribe,
                           std::unique_lock<std::mutex> *lock);

  // Watches (listener_watches.cpp).
  void UpdateRegexTopicSubscriptions(void *env, std::unique_lock<std::mutex> *lock);
  void UpdateListTopicSubscriptions(void *env, std::unique_lock<std::mutex> *lock);
  void DropRefresherRegex();
  void ClearTopicTable(TopicTable *table);
  int StartTopicRefresher();

  friend class FeedBuffer;
  friend class MessageFetcher;
  friend class JoinerHBWorkItem;
  friend class SubscriberHBWorkItem;
  friend class SubscriptionQueue;
  friend class SubscriptionWorkItem;

  void *javaConsumer_;
  ListenerRebalanceCallback *rebalanceCallback_ = nullptr;
  TopicRefresherRegexCallback *topicRefresherRegexCallback_ = nullptr;
  TopicRefresherListCallback *topicRefresherListCallback_ = nullptr;
  ListenerJoinCallback *joinCallback_ = nullptr;
  std::string listenerId_;
  int32_t pid_ = 0;
  int32_t commitsInFlight_ = 0;

  OwnedMutex subscriptionLock_;
  OwnedMutex refresherLock_;
  std::mutex stateLock_;
  std::condition_variable commitCond_;
  std::condition_variable timerCond_;
  std::condition_variable pollCond_;
  std::condition_variable workItemCond_;
  std::condition_variable topicSubscriptionCond_;
  std::condition_variable refresherCond_;

  pthread_t autoCommitThread_{}, metadataRefresherThread_{}, heartbeatThread_{},
      unknownTopicRefresherThread_{}, topicRefresherThread_{};
  bool autoCommitStarted_ = false, metadataRefresherStarted_ = false, heartbeatStarted_ = false,
       unknownTopicRefresherStarted_ = false, topicRefresherRunning_ = false;

  std::vector<MessageFetcher *> fetchers_;
  std::unordered_map<TolvanTopicFeed *, FeedBuffer *, TolvanTopicFeedHash, TolvanTopicFeedEqual>
      assignedFeeds_;
  TopicTable topicTable_;
  TopicTable unknownTopics_;
  TopicTable refresherRegexTopics_;
  TopicTable refresherRegexScratch_;
  TopicTable refresherListTopics_;
  std::unique_ptr<TopicPattern> regexPattern_, regexBlacklist_, refresherRegexPattern_,
      refresherRegexBlacklist_;
  std::map<std::string, SubscriptionQueue *> pollingQueues_;
  std::map<std::string, SubscriptionQueue *> incomingQueues_;
  int32_t nSubscrWorkItems_ = 0;
  bool topicsSubscribed_ = false, partitionsAssigned_ = false, regexSubscribed_ = false;
  bool asyncSubscriptionCallbackEnabled_ = false;
  std::map<std::pair<RpcBinding *, FennClient *>, SubscriberHBWorkItem *> subscriberHBItems_;
  bool markedForClose_ = false;
  bool commitOnClose_ = false;
  bool closeCommitUsed_ = false;
  bool regexRefreshRequested_ = false, listRefreshRequested_ = false, reportOnChange_ = false,
       refresherRegexActive_ = false;
  AsyncReqBuffer *deferredDelete_ = nullptr;
  bool wakeupRequested_ = false;
  int64_t curBufferMemoryInUse_ = 0;
  int64_t nFeedBuffers_ = 0;
  std::deque<FetchWorkItem *> pendingFetcherWIs_;
  ScanBuffer *releasedBuffers_ = nullptr;
  FeedBuffer *readyHead_ = nullptr;
  FeedBuffer *readyTail_ = nullptr;
  bool subscriptionChanged_ = true;
  bool topicSubscriptionPending_ = false;
  bool pollRunsSubscrQueue_ = false;
  bool leaveHeld_ = false;
  std::deque<std::pair<TolvanTopicFeed *, int32_t>> feedWithErrorList_;
  JoinerHBWorkItem *joinerHBItem_ = nullptr;
  std::unique_ptr<ListenerCommitCallback> defaultCommitCallback_;
  std::mutex defaultCommitLock_;  // one commit at a time uses the default callback
  bool inRebalanceCallback_ = false;
  std::atomic<int32_t> holds_{1};
  std::shared_ptr<CPollQueue> cPollQueue_;
};

}  // namespace tesk
