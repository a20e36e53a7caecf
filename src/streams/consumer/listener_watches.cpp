// Topic watches of the Java client: a topic list or a pattern is watched
// without subscribing; its topics are reported on the first pass and then
// whenever the set changes, from the consumer's topic refresher thread.
#include "fs/client/java_vm_link.h"
#include "platform/error_numbers.h"
#include "platform/thread_start.h"
#include "platform/trace.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/subscription_names.h"
#include "streams/consumer/topic_pattern.h"

namespace tesk {

namespace {

// Leaves the vector empty, so a second call on it does nothing.
void DeleteAll(std::vector<TolvanTopicFeed *> *feeds) {
  for (TolvanTopicFeed *feed : *feeds) delete feed;
  feeds->clear();
}

// Called with the state lock held, and returns with it held, but drops it around UpdatedTopics;
// callers must not rely on state read before the call. The extra reference keeps the callback
// alive meanwhile. The feeds are deleted afterwards even without a callback, so their pointers are
// good only during the call.
template <typename Callback>
void Report(void *env, Callback *callback, std::vector<TolvanTopicFeed *> *feeds,
            std::unique_lock<std::mutex> *lock) {
  if (callback != nullptr) {
    callback->AddRef();
    lock->unlock();
    callback->UpdatedTopics(env, feeds->data(), static_cast<uint32_t>(feeds->size()));
    lock->lock();
    callback->Release(env);
  }
  DeleteAll(feeds);
}

}  // namespace

// Both callers hold the refresher and state locks, which the new thread takes first, so it cannot
// start a pass before their request is in place. The flag is set only on success, so a failed
// start is tried again by the next request.
int ListenerImpl::StartTopicRefresher() {
  if (topicRefresherRunning_) return 0;
  const int err = StartThread(&topicRefresherThread_, TopicRefresherMain, this);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "Could not start topic refresher thread, err:%lld",
               static_cast<long long>(err));
    return err;
  }
  topicRefresherRunning_ = true;
  return 0;
}

// Replaces the whole watched list rather than adding to it. Names that SubscribableTopicName turns
// down are skipped and the call still returns 0.
int ListenerImpl::TopicRefresherList(void *env, const std::vector<std::string> &names,
                                     TopicRefresherListCallback *callback) {
  // The refresher lock is taken before the state lock, the same order as in TopicRefresherMain;
  // the reverse order could deadlock the two.
  std::unique_lock<OwnedMutex> refresher;
  if (!LockRefresher("TopicRefresherList", &refresher)) return kDeadlock;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "Subscribe failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  // Comes before the old list is cleared, so a failed start leaves the previous watch as it was.
  if (const int err = StartTopicRefresher()) return err;
  ClearTopicTable(&refresherListTopics_);
  const int32_t type =
      partOfGroup() ? ListenerTopicEntry::kGroupTopic : ListenerTopicEntry::kPlainTopic;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string full;
    if (!SubscribableTopicName(names, i, &full)) continue;
    // A name given twice makes one entry; testing before `new` avoids leaking the second.
    if (refresherListTopics_.count(full) != 0) continue;
    auto *entry = new ListenerTopicEntry(full, type);
    // This is the table's own count, dropped by ClearTopicTable.
    entry->refCount = 1;
    refresherListTopics_[full] = entry;
  }
  // The new callback is referenced before the old one is released, so passing the same object
  // again cannot take its count to zero in between.
  if (callback != nullptr) callback->AddRef();
  if (topicRefresherListCallback_ != nullptr) topicRefresherListCallback_->Release(env);
  topicRefresherListCallback_ = callback;
  listRefreshRequested_ = true;
  refresherCond_.notify_all();
  return 0;
}

// A null pattern ends the pattern watch; the request is still made, so the next pass reports an
// empty set.
int ListenerImpl::TopicRefresherRegex(void *env, const std::string *pattern,
                                      const std::string *blacklist,
                                      TopicRefresherRegexCallback *callback) {
  std::unique_lock<OwnedMutex> refresher;
  if (!LockRefresher("TopicRefresherRegex", &refresher)) return kDeadlock;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Error, "subscribe failed as ListenerImpl is marked for close");
    return kInvalid;
  }
  if (const int err = StartTopicRefresher()) return err;
  if (pattern != nullptr) {
    // Built before the old pattern is dropped, so a pattern that cannot be built leaves the
    // current watch running.
    auto include = NewTopicPattern(*pattern);
    if (include == nullptr) return kInvalid;
    // Also clears the old blacklist, which a new pattern given without one would otherwise
    // inherit.
    DropRefresherRegex();
    TESK_TRACE(StreamsClient, Debug, "Added regex subscription for %s", include->text);
    refresherRegexActive_ = true;
    refresherRegexPattern_ = std::move(include);
    if (blacklist != nullptr) {
      if (auto excluded = NewTopicPattern(*blacklist)) {
        TESK_TRACE(StreamsClient, Debug, "Added regex blacklist subscription for %s",
                   excluded->text);
        refresherRegexBlacklist_ = std::move(excluded);
      }
    }
  } else {
    DropRefresherRegex();
  }
  if (callback != nullptr) callback->AddRef();
  if (topicRefresherRegexCallback_ != nullptr) topicRefresherRegexCallback_->Release(env);
  topicRefresherRegexCallback_ = callback;
  regexRefreshRequested_ = true;
  refresherCond_.notify_all();
  return 0;
}

// Each round runs the passes under both locks, then waits under the state lock alone, so that new
// requests can take the refresher lock meanwhile. A round is either requested, and reports
// whatever it finds, or periodic, and reports only changes.
void *ListenerImpl::TopicRefresherMain(void *self) {
  auto *l = static_cast<ListenerImpl *>(self);
  int error = 0;
  void *env = AttachThreadToJVM(&error);
  for (;;) {
    {
      std::unique_lock<OwnedMutex> refresher(l->refresherLock_);
      std::unique_lock<std::mutex> lock(l->stateLock_);
      if (l->markedForClose_) break;
      if (l->regexRefreshRequested_ || l->listRefreshRequested_) {
        l->reportOnChange_ = false;
        if (l->regexRefreshRequested_) l->UpdateRegexTopicSubscriptions(env, &lock);
      } else {
        l->reportOnChange_ = true;
        l->UpdateRegexTopicSubscriptions(env, &lock);
      }
      // A request for the pattern alone skips the list pass; a periodic round runs both.
      if (l->listRefreshRequested_ || l->reportOnChange_)
        l->UpdateListTopicSubscriptions(env, &lock);
      l->reportOnChange_ = false;
    }
    std::unique_lock<std::mutex> lock(l->stateLock_);
    if (l->markedForClose_) break;
    const int64_t now = ConsumerNowMs();
    const int64_t period = l->config().metadataMaxAgeMs();
    // Caps the deadline instead of overflowing: at now 1000, a period of 300000 gives 301000,
    // while a period of INT64_MAX gives INT64_MAX. The request flags are part of the predicate, so
    // a request made before the wait begins is not missed.
    WaitUntilMs(&l->refresherCond_, &lock, period > INT64_MAX - now ? INT64_MAX : now + period,
                [l] {
                  return l->markedForClose_ || l->regexRefreshRequested_ ||
                         l->listRefreshRequested_;
                });
  }
  DetachThreadFromJVM();
  return nullptr;
}

// Collects the matching topics in a scratch table and swaps it in if the set of names differs.
void ListenerImpl::UpdateRegexTopicSubscriptions(void *env, std::unique_lock<std::mutex> *lock) {
  ClearTopicTable(&refresherRegexScratch_);
  TESK_TRACE(StreamsClient, Debug, "UpdateRegexTopicSubscriptions: try regex %d",
             static_cast<int>(refresherRegexActive_));
  if (refresherRegexActive_ && refresherRegexPattern_ != nullptr) {
    FetchTopicsForRegex(refresherRegexPattern_.get(), refresherRegexBlacklist_.get(), false, lock);
  }
  // Equal sizes with every old name present mean equal sets: {a, b} against {a, c} has the same
  // size, but b is missing, so it counts as changed.
  bool changed = refresherRegexTopics_.size() != refresherRegexScratch_.size();
  for (auto &[name, entry] : refresherRegexTopics_) {
    if (changed) break;
    changed = refresherRegexScratch_.count(name) == 0;
  }
  // The old entries move to the scratch table and are released at the start of the next pass.
  if (changed) std::swap(refresherRegexTopics_, refresherRegexScratch_);
  if (!((changed && reportOnChange_) || regexRefreshRequested_)) return;
  TESK_TRACE(StreamsClient, Debug, "UpdateRegexTopicSubscriptions: iterate topicnames");
  std::vector<TolvanTopicFeed *> feeds;
  for (auto &[name, entry] : refresherRegexTopics_) {
    TESK_TRACE(StreamsClient, Debug, "UpdateRegexTopicSubscriptions: topic refresh %s", name);
    auto *feed = new TolvanTopicFeed(entry->streamName(), entry->topicName(), 0);
    feed->InitShortNames();
    feeds.push_back(feed);
  }
  // Cleared before Report drops the state lock, so that the clearing cannot wipe out a request set
  // meanwhile.
  regexRefreshRequested_ = false;
  Report(env, topicRefresherRegexCallback_, &feeds, lock);
}

// Reads the meta data of the watched topics and builds one feed per topic found, with its
// partition count in place of a partition id. A missing topic is left out of the report.
void ListenerImpl::UpdateListTopicSubscriptions(void *env, std::unique_lock<std::mutex> *lock) {
  StreamTopics table;
  for (auto &[name, entry] : refresherListTopics_) {
    TESK_TRACE(StreamsClient, Debug, "UpdateListTopicSubscriptions: topic refresh %s", name);
    // Takes a count for `table`, whose pointers would otherwise depend on refresherListTopics_
    // alone while the lock is handed to ReadTopicMetaBatches.
    ++entry->refCount;
    table[std::string(entry->streamName())].push_back(entry);
  }
  bool changed = false;
  std::vector<TolvanTopicFeed *> report;
  ReadTopicMetaBatches(table, lock, [&](ListenerTopicEntry *entry, int error,
                                        const fs::TolvanTopicMetaEntry &meta) {
    if (error != 0 || meta.isdeleted()) {
      // Only the pass that first finds a topic missing counts as a change; later ones find the
      // flag already set.
      if (!entry->isOnUnknownList) changed = true;
      entry->Reset();
      entry->isOnUnknownList = true;
      return;
    }
    // A different uniquifier empties the entry before its feeds are counted. A topic that had 4
    // partitions and again shows 4 then goes from 0 to 4 and is noticed as changed.
    if (entry->topicUniq != meta.topicuniq()) entry->Reset();
    const size_t before = entry->feeds.size();
    entry->ApplyMetaEntry(meta, false);
    if (entry->feeds.size() > before) changed = true;
    entry->isOnUnknownList = false;
    auto *feed = new TolvanTopicFeed(entry->streamName(), entry->topicName(),
                                     static_cast<int32_t>(entry->feeds.size()));
    feed->InitShortNames();
    report.push_back(feed);
  });
  // The report holds all topics found, not just the changed ones.
  if (listRefreshRequested_ || (reportOnChange_ && changed)) {
    listRefreshRequested_ = false;
    Report(env, topicRefresherListCallback_, &report, lock);
  }
  // Frees the feeds when nothing was reported; after Report the vector is already empty.
  DeleteAll(&report);
}

// Leaves refresherRegexTopics_ alone, as the next pass compares against it.
void ListenerImpl::DropRefresherRegex() {
  refresherRegexPattern_.reset();
  refresherRegexBlacklist_.reset();
  refresherRegexActive_ = false;
}

// Drops only the table's count, so an entry counted elsewhere outlives it.
void ListenerImpl::ClearTopicTable(TopicTable *table) {
  for (auto &[name, entry] : *table) UnrefTopicEntry(entry);
  table->clear();
}

}  // namespace tesk
