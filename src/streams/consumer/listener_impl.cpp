// The consumer object: creation, its background threads, the two stages
// of closing and its timed waits.
#include "streams/consumer/listener_impl.h"

#include <unistd.h>

#include "fs/cache/id_name_tables.h"
#include "fs/client/fenn_client.h"
#include "fs/client/java_vm_link.h"
#include "fs/data/flush_queue.h"
#include "platform/error_numbers.h"
#include "platform/thread_start.h"
#include "platform/trace.h"
#include "platform/uuid.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/heartbeat_items.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/topic_pattern.h"
#include "table/scan/scan_buffer.h"

namespace tesk {

namespace {

constexpr int64_t kHeartbeatPeriodMs = 1000;
constexpr int64_t kMaxCloseBackoffMs = 1000;

// Consumers alive in the process. Their deletion jobs run on flush-queue
// threads, which may still run while the process's exit handlers destroy
// static objects: the count is made once and never destroyed.
struct LiveCount {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t count = 0;
};

LiveCount &Live() {
  static auto *live = new LiveCount;
  return *live;
}

// The consumer clock's time `ms` from now, the end of time past its range.
int64_t DeadlineAfterMs(uint64_t ms) {
  const int64_t now = ConsumerNowMs();
  return ms > static_cast<uint64_t>(INT64_MAX - now) ? INT64_MAX : now + static_cast<int64_t>(ms);
}

void *AttachedEnv() {
  int error = 0;
  return AttachThreadToJVM(&error);
}

}  // namespace

ListenerImpl *ListenerImpl::Create(const TolvanConfig *config, void *env, void *javaConsumer,
                                   const fs::CredentialsMsg *credentials,
                                   ListenerCommitCallback *defaultCommit,
                                   std::unique_ptr<StreamJavaSide> java) {
  int err = 0;
  auto *listener =
      new ListenerImpl(config, &err, javaConsumer, credentials, defaultCommit, std::move(java));
  if (GetDefaultFennClient() != nullptr && err == 0) return listener;
  listener->Close(env, 2147483647);
  return nullptr;
}

ListenerImpl::ListenerImpl(const TolvanConfig *configuration, int *err, void *javaConsumer,
                           const fs::CredentialsMsg *credentials,
                           ListenerCommitCallback *defaultCommit,
                           std::unique_ptr<StreamJavaSide> java)
    : TolvanClient(configuration, err, stream_magic::kConsumer, credentials, std::move(java)),
      javaConsumer_(javaConsumer),
      defaultCommitCallback_(defaultCommit) {
  {
    std::lock_guard<std::mutex> live(Live().mutex);
    ++Live().count;
  }
  char uuid[kUuidStringBufferSize];
  listenerId_ = GenerateUuidString(uuid);
  TESK_TRACE(StreamsClient, Debug, "Set the listener id to %s", listenerId_);
  pid_ = static_cast<int32_t>(getpid());
  FennClient *client = GetDefaultFennClient();
  if (client != nullptr)
    asyncSubscriptionCallbackEnabled_ = client->asyncSubscriptionCallbackEnabled();
  if (config().clientId().empty()) {
    if (client != nullptr) {
      fs::CredentialsMsg creds;
      const int e = client->AddCredentials(&creds, nullptr, nullptr, nullptr);
      if (e != 0) {
        TESK_TRACE(StreamsClient, Error, "get creds failed, err:%lld", static_cast<long long>(e));
      } else {
        mutableConfig().SetConfigParam("client.id", GetUserName(creds.uid()).c_str());
      }
    } else {
      TESK_TRACE(StreamsClient, Error, "invalid fenn client");
    }
  }
  if (*err != 0) return;
  const TolvanConfig &c = config();
  if (c.enableAutoCommit()) {
    const int e = StartThread(&autoCommitThread_, AutoCommitterMain, this);
    autoCommitStarted_ = e == 0;
    if (e != 0) {
      TESK_TRACE(StreamsClient, Error, "Could not start auto committer thread, err:%lld",
                 static_cast<long long>(e));
    }
  }
  int e = StartThread(&metadataRefresherThread_, MetadataRefresherMain, this);
  metadataRefresherStarted_ = e == 0;
  if (e != 0) {
    TESK_TRACE(StreamsClient, Error, "Could not start metadata refresher thread, err:%lld",
               static_cast<long long>(e));
  }
  if (!c.groupId().empty()) {
    e = StartThread(&heartbeatThread_, HeartbeatMain, this);
    heartbeatStarted_ = e == 0;
    if (e != 0) {
      TESK_TRACE(StreamsClient, Error, "Could not start heartbeat thread, err:%lld",
                 static_cast<long long>(e));
    }
  }
  e = StartThread(&unknownTopicRefresherThread_, UnknownTopicRefresherMain, this);
  unknownTopicRefresherStarted_ = e == 0;
  if (e != 0) {
    TESK_TRACE(StreamsClient, Error, "Could not start unknownTopicRefresher, err:%lld",
               static_cast<long long>(e));
  }
  TESK_TRACE(StreamsClient, Debug, "(client id %s) starting", c.clientId());
  TESK_TRACE(StreamsClient, Debug, "start consumer with CDCOpenFormatType %lld",
             static_cast<long long>(c.cdcOpenFormatType()));
}

ListenerImpl::~ListenerImpl() {
  TESK_TRACE(StreamsClient, Info, "Closed ListenerImpl %llu",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  LiveCount &live = Live();
  std::lock_guard<std::mutex> hold(live.mutex);
  --live.count;
  live.changed.notify_all();
}

int64_t ListenerImpl::LiveConsumers() {
  std::lock_guard<std::mutex> hold(Live().mutex);
  return Live().count;
}

bool ListenerImpl::WaitForDestroyedConsumers(int64_t timeoutMs) {
  LiveCount &live = Live();
  std::unique_lock<std::mutex> hold(live.mutex);
  return live.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                               [&live] { return live.count == 0; });
}

void ListenerImpl::AddHold() { holds_.fetch_add(1); }

void ListenerImpl::DropHold() {
  if (holds_.fetch_sub(1) == 1) delete this;
}

void ListenerImpl::TimedWait(int64_t ms, std::condition_variable *cond,
                             std::unique_lock<std::mutex> *lock,
                             const std::function<bool()> &woken) {
  // Deadlines are computed without overflow for any configurable period.
  const int64_t now = ConsumerNowMs();
  const int64_t deadline = ms > INT64_MAX - now ? INT64_MAX : now + ms;
  WaitUntilMs(cond, lock, deadline, [&] { return markedForClose_ || (woken && woken()); });
}

bool ListenerImpl::LockSubscriptions(const char *operation, std::unique_lock<OwnedMutex> *lock) {
  if (subscriptionLock_.HeldByThisThread()) {
    TESK_TRACE(StreamsClient, Error,
               "%s failed as it was called from inside a rebalance callback", operation);
    return false;
  }
  *lock = std::unique_lock<OwnedMutex>(subscriptionLock_);
  return true;
}

bool ListenerImpl::LockRefresher(const char *operation, std::unique_lock<OwnedMutex> *lock) {
  if (refresherLock_.HeldByThisThread()) {
    TESK_TRACE(StreamsClient, Error,
               "%s failed as it was called from inside a topic refresher callback", operation);
    return false;
  }
  *lock = std::unique_lock<OwnedMutex>(refresherLock_);
  return true;
}

int ListenerImpl::TakeWakeup() {
  if (!wakeupRequested_) return 0;
  wakeupRequested_ = false;
  return kInterrupted;
}

void *ListenerImpl::AutoCommitterMain(void *self) {
  auto *l = static_cast<ListenerImpl *>(self);
  const int64_t interval = l->config().autoCommitIntervalMs();
  void *env = AttachedEnv();
  std::unique_lock<std::mutex> lock(l->stateLock_);
  while (!l->markedForClose_) {
    // The interval counts from the start of the wait. Other commits ending
    // notify the condition too: the wait goes on to its end.
    const int64_t due = DeadlineAfterMs(static_cast<uint64_t>(interval));
    while (!WaitUntilMs(&l->commitCond_, &lock, due, [l] { return l->markedForClose_; })) {
      if (l->markedForClose_) break;
    }
    if (l->markedForClose_) break;
    ++l->commitsInFlight_;
    lock.unlock();
    l->CommitAll(env, true, nullptr);
    lock.lock();
    if (--l->commitsInFlight_ == 0) l->commitCond_.notify_all();
  }
  lock.unlock();
  DetachThreadFromJVM();
  return nullptr;
}

void *ListenerImpl::MetadataRefresherMain(void *self) {
  auto *l = static_cast<ListenerImpl *>(self);
  void *env = AttachedEnv();
  for (;;) {
    {
      std::unique_lock<OwnedMutex> subscriptions(l->subscriptionLock_);
      std::unique_lock<std::mutex> lock(l->stateLock_);
      if (l->markedForClose_) break;
      l->RefreshStreamTopicSubscriptions(env, SubscriptionWorkItem::kFullRediscovery, nullptr,
                                         &lock);
    }
    std::unique_lock<std::mutex> lock(l->stateLock_);
    if (l->markedForClose_) break;
    l->TimedWait(l->config().metadataMaxAgeMs(), &l->timerCond_, &lock);
  }
  DetachThreadFromJVM();
  return nullptr;
}

void ListenerImpl::HeartbeatPass() {
  if (markedForClose_) return;
  for (auto &[key, item] : subscriberHBItems_) item->Schedule();
  if (joinerHBItem_ != nullptr) joinerHBItem_->Schedule();
}

void *ListenerImpl::HeartbeatMain(void *self) {
  auto *l = static_cast<ListenerImpl *>(self);
  std::unique_lock<std::mutex> lock(l->stateLock_);
  while (!l->markedForClose_) {
    l->HeartbeatPass();
    l->TimedWait(kHeartbeatPeriodMs, &l->timerCond_, &lock);
  }
  return nullptr;
}

void *ListenerImpl::UnknownTopicRefresherMain(void *self) {
  auto *l = static_cast<ListenerImpl *>(self);
  const int64_t period = l->config().unknownTopicRefreshMs();
  void *env = AttachedEnv();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(l->stateLock_);
      if (l->markedForClose_) break;
      l->TimedWait(period, &l->timerCond_, &lock);
      if (l->markedForClose_) break;
    }
    l->RefreshUnknownTopics(env);
  }
  DetachThreadFromJVM();
  return nullptr;
}

void *ListenerImpl::FetcherMain(void *fetcher) {
  auto *f = static_cast<MessageFetcher *>(fetcher);
  f->listener()->FetchData(f->bindings(), f->bindingCount(), f->client());
  if (f->bindingCount() > 0) {
    TESK_TRACE(StreamsClient, Debug, "FetcherThread: thread for binding %p returning",
               static_cast<const void *>(f->bindings()[0]));
  } else {
    TESK_TRACE(StreamsClient, Debug, "FetcherThread: thread for null binding returning");
  }
  DetachThreadFromJVM();
  return nullptr;
}

int ListenerImpl::Close(void *env, uint64_t timeoutMs) {
  {
    std::unique_lock<OwnedMutex> subscriptions;
    if (!LockSubscriptions("Close", &subscriptions)) return kDeadlock;
    std::unique_lock<std::mutex> lock(stateLock_);
    ClearMagic();
    if (markedForClose_) return 0;
    DropRegexSubscription();
    // Assigned partitions of a group stay until the final commit has
    // written their positions; the consumer's destruction removes them.
    // The group hears of the leave after that commit, so that the next
    // holder of a partition starts where this one stopped.
    leaveHeld_ = true;
    UnsubscribeAllTopics(env, &lock, config().enableAutoCommit() && partOfGroup());
    markedForClose_ = true;
    commitOnClose_ = config().enableAutoCommit();
  }
  const int64_t closeStart = ConsumerNowMs();
  uint64_t remaining = timeoutMs;
  if (commitOnClose_) {
    const int64_t start = ConsumerNowMs();
    int64_t backoff = 0;
    for (;;) {
      const int result = CommitAllForClose(env);
      const uint64_t elapsed = static_cast<uint64_t>(ConsumerNowMs() - start);
      if (result == 0) {
        remaining = remaining > elapsed ? remaining - elapsed : 0;
        break;
      }
      // 22: another thread made the one commit still allowed.
      if (result == kInvalid || elapsed >= remaining) {
        remaining = elapsed >= remaining ? 0 : remaining - elapsed;
        break;
      }
      backoff = std::min<int64_t>(2 * backoff + 1, kMaxCloseBackoffMs);
      ConsumerSleepMs(std::min<int64_t>(backoff, static_cast<int64_t>(remaining - elapsed)));
    }
  }
  LeaveOnClose(DeadlineAfterMs(remaining));
  const auto spent = static_cast<uint64_t>(ConsumerNowMs() - closeStart);
  remaining = timeoutMs > spent ? timeoutMs - spent : 0;
  commitCond_.notify_all();
  if (autoCommitStarted_) pthread_join(autoCommitThread_, nullptr);
  autoCommitStarted_ = false;
  {
    std::unique_lock<OwnedMutex> refresher(refresherLock_);
    std::lock_guard<std::mutex> lock(stateLock_);
    DropRefresherRegex();
    ClearTopicTable(&refresherRegexTopics_);
    ClearTopicTable(&refresherRegexScratch_);
    ClearTopicTable(&refresherListTopics_);
  }
  std::unique_lock<std::mutex> lock(stateLock_);
  if (rebalanceCallback_ != nullptr) rebalanceCallback_->Release(env);
  rebalanceCallback_ = nullptr;
  if (joinCallback_ != nullptr) joinCallback_->Release(env);
  joinCallback_ = nullptr;
  if (topicRefresherRegexCallback_ != nullptr) topicRefresherRegexCallback_->Release(env);
  topicRefresherRegexCallback_ = nullptr;
  if (topicRefresherListCallback_ != nullptr) topicRefresherListCallback_->Release(env);
  topicRefresherListCallback_ = nullptr;
  // Items waiting for memory never get it now: helpers go idle, the
  // primary items wake and see the close.
  while (!pendingFetcherWIs_.empty()) {
    FetchWorkItem *item = pendingFetcherWIs_.front();
    pendingFetcherWIs_.pop_front();
    if (item->isHelper) {
      item->fetcher->ReturnIdleItem(item);
    } else {
      item->memoryWait.notify_all();
    }
  }
  for (MessageFetcher *fetcher : fetchers_) fetcher->feedsCond_.notify_all();
  timerCond_.notify_all();
  refresherCond_.notify_all();
  pollCond_.notify_all();
  if (remaining <= static_cast<uint64_t>(INT64_MAX)) {
    const int64_t deadline = DeadlineAfterMs(remaining);
    while (commitsInFlight_ != 0) {
      if (WaitUntilMs(&commitCond_, &lock, deadline, [this] { return commitsInFlight_ == 0; })) {
        break;
      }
    }
  }
  deferredDelete_ = FlushQueue::Instance().SubmitAsyncRequest(DeletionJob, this);
  return 0;
}

void ListenerImpl::LeaveOnClose(int64_t deadlineMs) {
  std::unique_lock<std::mutex> lock(stateLock_);
  leaveHeld_ = false;
  auto waitFor = [&](const std::function<bool()> &done) {
    while (!done()) {
      if (WaitUntilMs(&workItemCond_, &lock, deadlineMs, done)) return false;
    }
    return true;
  };
  if (asyncSubscriptionCallbackEnabled_) {
    for (auto &[stream, queue] : incomingQueues_) queue->StartQueued();
    waitFor([this] { return nSubscrWorkItems_ == 0; });
    return;
  }
  // Polls are refused now; one still running its queue ends first.
  if (!waitFor([this] { return !pollRunsSubscrQueue_; })) return;
  pollRunsSubscrQueue_ = true;
  MoveIncomingWorkItems();
  lock.unlock();
  RunSubscriptionWorkItems();
  lock.lock();
  pollRunsSubscrQueue_ = false;
  workItemCond_.notify_all();
}

void ListenerImpl::DeletionJob(void *, void *self, int32_t) {
  auto *l = static_cast<ListenerImpl *>(self);
  {
    std::lock_guard<std::mutex> lock(l->stateLock_);
    if (l->deferredDelete_ != nullptr) l->deferredDelete_->Release();
    l->deferredDelete_ = nullptr;
  }
  l->Teardown();
  l->DropHold();
}

void ListenerImpl::Teardown() {
  void *env = AttachedEnv();
  std::unique_lock<std::mutex> lock(stateLock_);
  // Messages the C poll drained but never handed out hold the consumer.
  std::shared_ptr<CPollQueue> undelivered = std::move(cPollQueue_);
  lock.unlock();
  undelivered.reset();
  lock.lock();
  commitCond_.wait(lock, [this] { return commitsInFlight_ == 0; });
  if (defaultCommitCallback_ != nullptr) {
    defaultCommitCallback_->ReleaseEntries(env, true);
    defaultCommitCallback_.reset();
  }
  lock.unlock();
  if (metadataRefresherStarted_) pthread_join(metadataRefresherThread_, nullptr);
  if (topicRefresherRunning_) pthread_join(topicRefresherThread_, nullptr);
  if (heartbeatStarted_) pthread_join(heartbeatThread_, nullptr);
  if (unknownTopicRefresherStarted_) pthread_join(unknownTopicRefresherThread_, nullptr);
  metadataRefresherStarted_ = topicRefresherRunning_ = heartbeatStarted_ =
      unknownTopicRefresherStarted_ = false;
  lock.lock();
  std::vector<TolvanTopicFeed *> keys;
  for (auto &[partition, feed] : assignedFeeds_) keys.push_back(partition);
  for (TolvanTopicFeed *partition : keys) RemoveFeed(partition);
  std::vector<MessageFetcher *> fetchers;
  fetchers.swap(fetchers_);
  lock.unlock();
  for (MessageFetcher *fetcher : fetchers) {
    if (fetcher->threadStarted_) pthread_join(fetcher->thread_, nullptr);
  }
  lock.lock();
  for (MessageFetcher *fetcher : fetchers) delete fetcher;
  for (auto &[name, entry] : topicTable_) UnrefTopicEntry(entry);
  topicTable_.clear();
  regexPattern_.reset();
  regexBlacklist_.reset();
  DropRefresherRegex();
  ClearTopicTable(&refresherRegexTopics_);
  ClearTopicTable(&refresherRegexScratch_);
  ClearTopicTable(&refresherListTopics_);
  while (!subscriberHBItems_.empty()) {
    SubscriberHBWorkItem *item = subscriberHBItems_.begin()->second;
    workItemCond_.wait(lock, [item] { return !item->scheduled_; });
    item->DropHold();  // the creation hold: the item leaves the table
  }
  if (joinerHBItem_ != nullptr) {
    JoinerHBWorkItem *joiner = joinerHBItem_;
    workItemCond_.wait(lock, [joiner] { return !joiner->scheduled_; });
    delete joiner;
    joinerHBItem_ = nullptr;
  }
  if (asyncSubscriptionCallbackEnabled_) {
    workItemCond_.wait(lock, [this] { return nSubscrWorkItems_ == 0; });
  } else {
    workItemCond_.wait(lock, [this] { return !pollRunsSubscrQueue_; });
    TESK_TRACE(StreamsClient, Debug, "ListenerImpl %p destructor: nsubscrworkitems left %d ",
               static_cast<const void *>(this), nSubscrWorkItems_);
  }
  for (auto *queues : {&pollingQueues_, &incomingQueues_}) {
    while (!queues->empty()) {
      SubscriptionQueue *queue = queues->begin()->second;
      queues->erase(queues->begin());
      queue->DropQueued();
      queue->Close(&lock);
    }
  }
  ClearTopicTable(&unknownTopics_);
  for (auto &[partition, code] : feedWithErrorList_) delete partition;
  feedWithErrorList_.clear();
  ScanBuffer *released = releasedBuffers_;
  releasedBuffers_ = nullptr;
  lock.unlock();
  FreeScanBuffers(released);
  ReleaseStreams();
  DetachThreadFromJVM();
}

}  // namespace tesk
