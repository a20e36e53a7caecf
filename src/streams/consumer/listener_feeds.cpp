// Feeds and fetch scheduling: feed buffers added to and removed from
// fetchers, the fetcher threads' loop, the buffer memory every fetch work
// item reserves, helper items on the flusher threads, the single-scan
// repair of failed feeds, feed statistics and the released buffers.
#include <cstring>

#include "fs/data/flush_queue.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/thread_start.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "streams/consumer/consumer_clock.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/feed_decoders.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/row_keys.h"
#include "table/scan/scan_buffer.h"
#include "table/scan/scanner.h"
#include "table/stream/stream_server_calls.h"
#include "table/stream/table_stream_view.h"
#include "table/table_open.h"

namespace tesk {

namespace {

// Used both for the sleep of a fetcher with nothing to send and for one round of the wait for
// helpers at the close.
constexpr int64_t kIdleWaitMs = 10000;

// Takes only values, not a fetcher, so FetchData can call it after dropping stateLock_. The peer
// is that of the first binding.
void LogMissingFetcher(RpcBinding *const *bindings, int count, FennClient *client) {
  const auto clientNumber = static_cast<long long>(reinterpret_cast<intptr_t>(client));
  if (bindings != nullptr && count > 0) {
    TESK_TRACE(
        StreamsClient, Error,
        "MessageFetcher for host IP %s with binding %llu fennclient %lld missing. Ignore FetchData.",
        MessageFetcher::PeerOf(bindings[0]),
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bindings[0])), clientNumber);
  } else {
    TESK_TRACE(StreamsClient, Error,
               "MessageFetcher for null bindings fennclient %lld missing. Ignore FetchData.",
               clientNumber);
  }
}

}  // namespace

MessageFetcher *ListenerImpl::FindFetcher(RpcBinding *const *bindings, FennClient *client) const {
  // Keyed by the client too for the fetcher without bindings: a fetcher
  // reads with the identity it was made with, for its client's cluster.
  for (MessageFetcher *fetcher : fetchers_) {
    // Compares the address of the bindings array, not its contents: two arrays that list the same
    // servers count as different fetchers.
    if (fetcher->bindings() == bindings && fetcher->client() == client) return fetcher;
  }
  return nullptr;
}

// Needs stateLock_, since it changes fetchers_. The new thread's FetchData looks itself up there
// under the same lock, so it finds the fetcher entered.
MessageFetcher *ListenerImpl::GetOrCreateFetcher(RpcBinding *const *bindings, int count,
                                                 FennClient *client) {
  if (MessageFetcher *found = FindFetcher(bindings, client)) return found;
  auto *fetcher = new MessageFetcher(bindings, count, client, this);
  fetchers_.push_back(fetcher);
  const int err = StartThread(&fetcher->thread_, FetcherMain, fetcher);
  // Records whether there is a thread at all, since the fetcher is returned and stays listed
  // either way.
  fetcher->threadStarted_ = err == 0;
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "Could not start fetcher thread, err:%lld",
               static_cast<long long>(err));
  }
  return fetcher;
}

// Enters the feed in the map and attaches it to its client's fetcher without bindings. SingleScan
// moves it to another fetcher when its scanner turns out to have tablet servers.
void ListenerImpl::AddFeed(FeedBuffer *feed, const int64_t *startOffset) {
  assignedFeeds_[feed->topicFeed_] = feed;
  // The map's own reference, which RemoveFeed gives back; the caller keeps the one it had.
  feed->AddRef();
  feed->attached_ = true;
  feed->fetcher_ = nullptr;
  MessageFetcher *fetcher = GetOrCreateFetcher(nullptr, 0, feed->client_);
  if (startOffset != nullptr) feed->BuildScanner();
  fetcher->AttachFeed(feed);
  TESK_TRACE(StreamsClient, Debug, "Added feed %p", static_cast<const void *>(feed));
}

// Takes the feed from its fetcher but leaves it in assignedFeeds_ with its reference. A second
// call does nothing, so RemoveFeed can follow an earlier deactivation.
void ListenerImpl::DeactivateFeed(FeedBuffer *feed) {
  if (!feed->attached_) return;
  if (MessageFetcher *fetcher = feed->fetcher_) {
    fetcher->DetachFeed(feed);
    fetcher->ForgetFeed(feed);
  }
  feed->attached_ = false;
  feed->fetcher_ = nullptr;
}

void ListenerImpl::RemoveFeed(TolvanTopicFeed *partition) {
  auto it = assignedFeeds_.find(partition);
  if (it == assignedFeeds_.end()) return;
  FeedBuffer *feed = it->second;
  DeactivateFeed(feed);
  UnrefTopicEntry(feed->topicEntry_);  // the count CreateNewFeedBuffer took
  TESK_TRACE(StreamsClient, Debug, "Removing feed %p", static_cast<const void *>(feed));
  // The key is the feed's own topicFeed_, so the entry goes before the release that may destroy
  // the feed.
  assignedFeeds_.erase(it);
  feed->Release();
}

int ListenerImpl::CreateNewFeedBuffer(TolvanTopicFeed *partition, ListenerTopicEntry *entry,
                                      const int64_t *startOffset, FeedBuffer **out) {
  *out = nullptr;
  CachedStream *stream = nullptr;
  const int err = OpenStreamAndCache(partition->streamName(), true, &stream);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Error, "Error OpenStream");
    return err;
  }
  // Counted only after the stream opened, so the error return above has nothing to undo.
  // RemoveFeed gives this count back.
  ++entry->refCount;
  const std::string full = partition->streamName() + ":" + partition->topicName();
  // The full name is passed with the lengths of its two parts: "/a/s" and "clicks" become
  // "/a/s:clicks" with 4 and 6.
  auto *copy = new TolvanTopicFeed(full, partition->streamName().size(),
                                   partition->topicName().size(), partition->feedId(),
                                   partition->startOffset());
  copy->InitShortNames();
  *out = new FeedBuffer(copy, stream, entry, startOffset, this);
  return 0;
}

// Body of a fetcher's work until the close. A round reserves memory for the primary item, gives
// further feeds to helpers, then sends its own request without the lock. With nothing to send it
// sleeps on feedsCond_ instead.
void ListenerImpl::FetchData(RpcBinding *const *bindings, int count, FennClient *client) {
  std::unique_lock<std::mutex> lock(stateLock_);
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Debug, "FetchData failed as ListenerImpl is marked for close");
    return;
  }
  MessageFetcher *fetcher = FindFetcher(bindings, client);
  if (fetcher == nullptr) {
    lock.unlock();
    LogMissingFetcher(bindings, count, client);
    return;
  }
  // StartHelperWorkItem refuses to start helpers until this is set.
  fetcher->running_ = true;
  lock.unlock();
  SetThreadUser(fetcher->client());
  fetcher->PositionPendingFeeds();
  lock.lock();
  FetchWorkItem *primary = fetcher->primary();
  while (!markedForClose_) {
    if (!PrepareFetchWorkItem(primary, false, &lock)) break;
    ScanBuffer *released = nullptr;
    // Helpers are tried only if the primary found feeds. The first one that gets no memory or no
    // feeds ends the attempt, as the next would fare no better.
    if (primary->numFeeds > 0) {
      while (fetcher->running_ && fetcher->idleItems() > 0) {
        FetchWorkItem *helper = fetcher->TakeIdleItem();
        if (!PrepareFetchWorkItem(helper, false, &lock)) break;
      }
    } else {
      TESK_TRACE(StreamsClient, Debug, "No feedbuffer to update for bindings %llu",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(fetcher->bindings())));
      if (fetcher->bindingCount() > 0) {
        TESK_TRACE(StreamsClient, Debug, "No feedbuffer to update for host IP %s with binding %llu",
                   fetcher->FirstPeer(),
                   static_cast<unsigned long long>(
                       reinterpret_cast<uintptr_t>(fetcher->bindings()[0])));
      }
      // Nothing to send: no notices to collect (a fetcher without bindings
      // sends nothing at all).
      if (!fetcher->hasInactiveFeeds() &&
          (fetcher->idleItems() == MessageFetcher::kMaxParallelRpcs - 1 ||
           fetcher->bindingCount() == 0)) {
        // Gives the reservation back before sleeping; otherwise an idle fetcher would keep memory
        // that other fetchers are waiting for.
        primary->Release(false);
        // A feed added while the lock was let go, or whose notification
        // was lost, is positioned now, not after the idle wait.
        TimedWait(kIdleWaitMs, &fetcher->feedsCond_, &lock,
                  [fetcher] { return fetcher->feedsAdded(); });
        // The chain is taken under the lock and freed after it, so that freeing many buffers does
        // not block other threads.
        std::swap(released, releasedBuffers_);
        lock.unlock();
        FreeScanBuffers(released);
        fetcher->PositionPendingFeeds();
        lock.lock();
        continue;
      }
    }
    std::swap(released, releasedBuffers_);
    lock.unlock();
    FreeScanBuffers(released);
    // Also reached with an empty primary item, when there are inactive feeds or, for a fetcher
    // with bindings, helpers still at work.
    fetcher->FetchMessagesForWI(primary);
    fetcher->PositionPendingFeeds();
    lock.lock();
  }
  TESK_TRACE(StreamsClient, Debug, "FetchData failed as ListenerImpl is marked for close");
  // Helper items point back to this fetcher, so the thread stays until all of them are returned.
  // The wait wakes at least every 10 seconds and tests again, without giving up.
  while (fetcher->idleItems() != MessageFetcher::kMaxParallelRpcs - 1) {
    const int64_t deadline = ConsumerNowMs() + kIdleWaitMs;
    WaitUntilMs(&fetcher->idleCond_, &lock, deadline, [fetcher] {
      return fetcher->idleItems() == MessageFetcher::kMaxParallelRpcs - 1;
    });
  }
}

// Reserves memory, fills the item with feeds and, for a helper, submits it. Needs stateLock_; lock
// may be null for a helper, because only a primary item waits. For a primary, true means carry on,
// even with no feeds; for a helper it means submitted. False means closing, or a helper that is
// queued for memory or idle again.
bool ListenerImpl::PrepareFetchWorkItem(FetchWorkItem *item, bool flag,
                                        std::unique_lock<std::mutex> *lock) {
  MessageFetcher *fetcher = item->fetcher;
  if (markedForClose_) {
    if (item->isHelper) fetcher->ReturnIdleItem(item);
    return false;
  }
  // The test looks at what is in use, not at what would be after adding, so the total may pass the
  // limit by less than one unit. With a limit of 100 and a unit of 30, a use of 90 still grows to
  // 120.
  if (curBufferMemoryInUse_ < config().bufferMemory()) {
    item->memRsvd = kReservationUnit;
    curBufferMemoryInUse_ += kReservationUnit;
  }
  if (item->memRsvd == 0) {
    TESK_TRACE(StreamsClient, Debug,
               "Current Size of pendingFetcherWIs %d, new wi %lld ishelper %d getting added",
               static_cast<int>(pendingFetcherWIs_.size()),
               static_cast<long long>(reinterpret_cast<uintptr_t>(item)),
               static_cast<int>(item->isHelper));
    pendingFetcherWIs_.push_back(item);
    // A helper leaves the flusher thread free instead of blocking it; ReturnBufferMemory prepares
    // the queued item again later.
    if (item->isHelper) return false;
    item->memoryWait.wait(*lock, [this, item] { return item->memRsvd != 0 || markedForClose_; });
    // Woken by the close without a reservation. ReturnBufferMemory sets memRsvd before it
    // notifies, so a zero here cannot mean that memory was granted.
    if (item->memRsvd == 0) return false;
  }
  TESK_TRACE(
      StreamsClient, Debug, "curBufferMemoryInUse %d after reservation for wi %lld ishelper %d",
      static_cast<int>(curBufferMemoryInUse_),
      static_cast<long long>(reinterpret_cast<uintptr_t>(item)), static_cast<int>(item->isHelper));
  fetcher->PopulateFetcherWorkItem(item);
  if (item->numFeeds == 0) {
    // The primary keeps its reservation, and FetchData decides whether to sleep or still send
    // notices.
    if (!item->isHelper) return true;
    // flag is true only when ReturnBufferMemory calls from its own loop, which goes on to serve
    // the next waiting item itself.
    item->Release(flag);
    fetcher->ReturnIdleItem(item);
    return false;
  }
  if (item->isHelper) {
    // The item may still hold the handle of its previous run, possibly the one executing now, and
    // gives it up before storing the new one.
    if (item->queued != nullptr) item->queued->Release();
    item->queued = FlushQueue::Instance().SubmitAsyncRequest(HelperJob, item);
  }
  return true;
}

// One round of a helper on a flusher thread. It does not loop: preparing the item again submits a
// new request, queues it for memory or returns it to the idle items, so other flusher work gets
// its turn in between.
void ListenerImpl::HelperJob(void *, void *data, int32_t) {
  auto *item = static_cast<FetchWorkItem *>(data);
  MessageFetcher *fetcher = item->fetcher;
  ListenerImpl *listener = fetcher->listener();
  fetcher->FetchMessagesForWI(item);
  std::unique_lock<std::mutex> lock(listener->stateLock_);
  listener->PrepareFetchWorkItem(item, false, &lock);
}

bool ListenerImpl::StartHelperWorkItem(MessageFetcher *fetcher) {
  if (!fetcher->running_ || fetcher->idleItems() == 0) return false;
  return PrepareFetchWorkItem(fetcher->TakeIdleItem(), false, nullptr);
}

// Needs stateLock_. Freed memory goes to waiting items in the order they queued, unless
// noRedistribute says that the caller is already handing it out.
void ListenerImpl::ReturnBufferMemory(int64_t bytes, bool noRedistribute) {
  if (bytes == 0) return;
  TESK_TRACE(StreamsClient, Debug, "curBufferMemoryInUse %d claimReturned %d",
             static_cast<int>(curBufferMemoryInUse_), static_cast<int>(bytes));
  curBufferMemoryInUse_ -= bytes;
  if (noRedistribute) return;
  while (!pendingFetcherWIs_.empty() && curBufferMemoryInUse_ < config().bufferMemory()) {
    FetchWorkItem *item = pendingFetcherWIs_.front();
    pendingFetcherWIs_.pop_front();
    if (item->isHelper) {
      // The helper reserves its unit inside this call. If it finds no feeds it gives the memory
      // back without starting a second round of this loop.
      PrepareFetchWorkItem(item, true, nullptr);
    } else {
      // Reserved on behalf of the sleeping thread before it wakes, so that another item cannot
      // take the memory first.
      item->memRsvd = kReservationUnit;
      curBufferMemoryInUse_ += kReservationUnit;
      item->memoryWait.notify_all();
    }
  }
}

// Fetches for failed feeds one at a time through their own scanners, then puts them back with the
// right fetcher. The chain hands over one reference and one turn per feed; both are ended at the
// bottom, also for feeds that were skipped.
void ListenerImpl::SingleScan(FetchWorkItem *item, FeedBuffer *chain) {
  MessageFetcher *fetcher = item->fetcher;
  struct Repaired {
    FeedBuffer *feed;
    bool attached;
    bool room;
  };
  std::vector<Repaired> feeds;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    for (FeedBuffer *feed = chain; feed != nullptr; feed = feed->next_) {
      feeds.push_back({feed, feed->attached_, true});
    }
  }
  // The feeds ride in the item: once the replies of their earlier fetches
  // are in, only this thread uses their scanners.
  for (Repaired &r : feeds) {
    if (fetcher->bindingCount() > 0) {
      TESK_TRACE(StreamsClient, Debug, "SingleScan needed to fix error for binding %p",
                 static_cast<const void *>(fetcher->bindings()));
    } else {
      TESK_TRACE(StreamsClient, Debug, "SingleScan needed to fix error for null bindings");
    }
    {
      std::unique_lock<std::mutex> lock(stateLock_);
      // Waits until the feed's earlier fetches are finished, because the scanner below is used
      // without stateLock_. Feeds that were already detached wait as well, so turns end in order.
      r.feed->WaitForTurn(r.feed->repairTicket_, &lock);
    }
    if (!r.attached || r.feed->scanner_ == nullptr) continue;
    int32_t taken = 0;
    ScanFetchHooks hooks;
    hooks.nextKey = AdvancedFeedRowKey;
    hooks.decoder = NeedsCdcDecoding(r.feed) ? DecodeFeedRowWithCdc : DecodeFeedRow;
    hooks.decoderArg = r.feed;
    // Points into the feeds vector, which must not grow while a scan is running.
    hooks.needsRefill = &r.room;
    hooks.memoryAdded = &taken;
    SetThreadUser(r.feed->client_);
    r.feed->scanner_->FetchDataInternal(hooks);
    item->memUsed_ += taken;
  }
  std::lock_guard<std::mutex> lock(stateLock_);
  bool anyAttached = false;
  for (Repaired &r : feeds) {
    FeedBuffer *feed = r.feed;
    feed->next_ = nullptr;
    TESK_TRACE(StreamsClient, Debug, "Moving fetcher for stream %s, feedbuffer %p, fennclient %p",
               feed->topicFeed_->streamName(), static_cast<const void *>(feed),
               static_cast<const void *>(feed->client_));
    fetcher->ClearInfilling(feed);
    // Tested afresh, as the feed may have been removed while the lock was free during the scan.
    if (feed->attached_ && feed->fetcher_ != nullptr) {
      anyAttached = true;
      feed->hasRoom_ = r.room;
      AddToReadyList(feed);
      Scanner *scanner = feed->scanner_.get();
      RpcBinding *const *servers = scanner != nullptr ? scanner->tabletServers : nullptr;
      // The scan may have found other tablet servers than those this fetcher talks to, so the feed
      // moves to their fetcher. If it stays, it becomes active only when it has room for more
      // data.
      if (servers != nullptr && servers != feed->fetcher_->bindings()) {
        feed->fetcher_->MoveFeedTo(
            feed, GetOrCreateFetcher(servers, scanner->tabletServerCount, feed->client_));
      } else if (feed->hasRoom_) {
        feed->fetcher_->AddActive(feed);
      }
    }
    feed->EndTurn();
    feed->Release();
  }
  if (anyAttached) pollCond_.notify_all();
}

// Appends at the tail, so feeds are listed in the order they became ready. A feed already listed
// is left where it is, since linking it twice would break the chain.
void ListenerImpl::AddToReadyList(FeedBuffer *feed) {
  if (!feed->attached_ || !feed->pollingEnabled_ || feed->inReadyList_) return;
  feed->inReadyList_ = true;
  feed->readyNext_ = nullptr;
  feed->readyPrev_ = readyTail_;
  if (readyTail_ != nullptr) {
    readyTail_->readyNext_ = feed;
  } else {
    readyHead_ = feed;
  }
  readyTail_ = feed;
}

// Mends both neighbours, or the head or tail where there is none; removing the only feed leaves
// both null. Calling it for a feed that is not listed does nothing.
void ListenerImpl::RemoveFromReadyList(FeedBuffer *feed) {
  if (!feed->inReadyList_) return;
  feed->inReadyList_ = false;
  if (feed->readyPrev_ != nullptr) {
    feed->readyPrev_->readyNext_ = feed->readyNext_;
  } else {
    readyHead_ = feed->readyNext_;
  }
  if (feed->readyNext_ != nullptr) {
    feed->readyNext_->readyPrev_ = feed->readyPrev_;
  } else {
    readyTail_ = feed->readyPrev_;
  }
  feed->readyNext_ = feed->readyPrev_ = nullptr;
}

// Puts the new chain in front of the buffers already waiting. FetchData takes the whole list at
// once and frees it outside the lock.
void ListenerImpl::AppendReleasedBuffers(ScanBuffer *chain) {
  if (chain == nullptr) return;
  ScanBuffer *last = chain;
  while (last->next != nullptr) last = last->next;
  last->next = releasedBuffers_;
  releasedBuffers_ = chain;
}

void ListenerImpl::AddFeedError(TolvanTopicFeed *partition, int32_t code) {
  // Beyond the limit new errors are dropped, which keeps the list bounded if nobody collects it.
  if (feedWithErrorList_.size() >= kMaxErrorEntries) return;
  auto *copy = new TolvanTopicFeed(partition->streamName(), partition->topicName(),
                                   partition->feedId());
  copy->InitShortNames();
  feedWithErrorList_.emplace_back(copy, code);
}

// Opens the stream for the duration of one query, so it is called without stateLock_. A topicUniq
// of 0 stands for a topic that was not found and gives kNoEntry without asking for an offset.
int ListenerImpl::GetFeedStat(TolvanTopicFeed *partition, int32_t topicUniq,
                              int64_t *lastOffset) {
  *lastOffset = 0;
  CachedStream *stream = nullptr;
  int result = OpenStreamAndCache(partition->streamName(), true, &stream);
  if (result != 0) return result;
  result = topicUniq == 0 ? kNoEntry
                          : FeedLastOffset(stream, partition->topicName(), partition->feedId(),
                                           static_cast<uint32_t>(topicUniq), lastOffset);
  CloseStream(stream, result);
  return result;
}

// Returns false if the partition is not held, with *err and *lastOffset untouched. When it returns
// true the query itself may have failed, so *err has to be looked at. Only the lookup runs under
// the lock.
bool ListenerImpl::HeldFeedLastOffset(TolvanTopicFeed *partition, int64_t *lastOffset,
                                      int *err) {
  int32_t uniq = 0;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    auto it = assignedFeeds_.find(partition);
    if (it == assignedFeeds_.end()) return false;
    uniq = it->second->topicEntry_->topicUniq;
  }
  *err = GetFeedStat(partition, uniq, lastOffset);
  return true;
}

}  // namespace tesk
