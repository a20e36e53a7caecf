/*
 * Moves feeds between lists and turns the active ones into message fetch RPCs. A feed without a
 * start offset waits on the unpositioned list until PositionPendingFeeds finds one and builds its
 * scanner. PopulateFetcherWorkItem then moves active feeds into a work item, FetchMessagesForWI
 * sends it, and HandleFetchReply files the rows and relists the feeds, or passes failed scans on
 * for repair. Server notices shift feeds between active and inactive, with nSeq_ telling stale
 * notices from current ones. The listener's state lock is released around the RPC and the
 * decoding, so feed state is read again after each gap.
 */
#include "streams/consumer/message_fetcher.h"

#include <cstdlib>
#include <cstring>

#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/feed_decoders.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/row_keys.h"
#include "table/scan/scanner.h"
#include "table/stream/stream_server_calls.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

const std::string &StreamOf(const FeedBuffer *feed) { return feed->topicFeed_->streamName(); }
const std::string &TopicOf(const FeedBuffer *feed) { return feed->topicFeed_->topicName(); }

// Every feed on the active list has a scanner; one without is neither
// counted nor sent for.
void LogScannerMissing(const FeedBuffer *feed) {
  TESK_TRACE(StreamsClient, Error,
             "PopulateFetcherWorkItem scanner missing in Feed Stream: [%s] Topic: [%s] feedid %d",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
}

}  // namespace

// The buffer starts out holding the placeholder, so a null binding yields that text. Returning it
// as a std::string copies it off the stack.
std::string MessageFetcher::PeerOf(RpcBinding *binding) {
  char peer[kPeerTextSize] = "INVALID IP:PORT";
  if (binding != nullptr) binding->FormatCurrentPeer(peer, sizeof peer);
  return peer;
}

std::string MessageFetcher::FirstPeer() const {
  return PeerOf(bindingCount_ > 0 ? bindings_[0] : nullptr);
}

FetchWorkItem::FetchWorkItem(MessageFetcher *fetcher, bool isHelper)
    : fetcher(fetcher), isHelper(isHelper) {}

// Gives back just the unused part of the reservation: with memRsvd 100 and memUsed_ 30, 70 is
// returned. Widening to 64 bits first keeps the subtraction from overflowing. The feed chain and
// the tickets are not reset here; FetchMessagesForWI or HandleFetchReply has emptied them by then.
void FetchWorkItem::Release(bool noRedistribute) {
  ListenerImpl *listener = fetcher->listener();
  listener->ReturnBufferMemory(int64_t{memRsvd} - memUsed_, noRedistribute);
  numFeeds = 0;
  data.FreeBuffers();
  if (queued != nullptr) {
    queued->Release();
    // Cleared so that a second Release of a reused item doesn't drop the same reference again.
    queued = nullptr;
  }
  memRsvd = 0;
  memUsed_ = 0;
}

// Chains the feed through next_, the link the active and inactive lists also use, so the feed must
// be off those lists first. The ticket at index i belongs to the i-th feed of the chain; later
// code pairs them by position.
void FetchWorkItem::Push(FeedBuffer *feed, uint64_t ticket) {
  tickets.push_back(ticket);
  feed->next_ = nullptr;
  if (feedsTail != nullptr) {
    feedsTail->next_ = feed;
  } else {
    feeds = feed;
  }
  feedsTail = feed;
}

// The binding array is kept by pointer, not copied, so it must outlive the fetcher. A null array
// counts as zero bindings whatever count says, which lets the other methods test bindingCount_
// alone before reading bindings_[0].
MessageFetcher::MessageFetcher(RpcBinding *const *bindings, int count, FennClient *client,
                               ListenerImpl *listener)
    : bindings_(bindings),
      bindingCount_(bindings != nullptr ? count : 0),
      client_(client),
      listener_(listener) {
  listener_->SetThreadUser(client_);
  client_->AddCredentials(&credentials_, nullptr, nullptr, nullptr);
  for (int i = 0; i < kMaxParallelRpcs; ++i) {
    // Item 0 is the primary one and never enters the idle list; the others are helpers and start
    // out idle.
    items_[i] = new FetchWorkItem(this, i != 0);
    fs::MessageFetchRequest &request = items_[i]->request;
    *request.mutable_creds() = credentials_;
    request.set_fetchsize(kMaxFetchBytes);
    request.set_listenerid(listener_->listenerId());
    if (i != 0) ReturnIdleItem(items_[i]);
  }
}

MessageFetcher::~MessageFetcher() {
  for (FetchWorkItem *item : items_) delete item;
}

ListenerImpl *MessageFetcher::listener() const { return listener_; }

// The active and inactive lists share next_ and prev_, so a feed can be on one of them at a time;
// listType_ records which.
void MessageFetcher::Append(FeedBuffer *feed, FeedBuffer **head, FeedBuffer **tail) {
  feed->next_ = nullptr;
  feed->prev_ = *tail;
  if (*tail != nullptr) {
    (*tail)->next_ = feed;
  } else {
    *head = feed;
  }
  *tail = feed;
}

// Both links are cleared at the end because the feed may next be chained into a work item or
// another list.
void MessageFetcher::Unlink(FeedBuffer *feed, FeedBuffer **head, FeedBuffer **tail) {
  if (feed->prev_ != nullptr) {
    feed->prev_->next_ = feed->next_;
  } else {
    *head = feed->next_;
  }
  if (feed->next_ != nullptr) {
    feed->next_->prev_ = feed->prev_;
  } else {
    *tail = feed->prev_;
  }
  feed->next_ = feed->prev_ = nullptr;
}

// This list has its own links, posNext_ and posPrev_, apart from next_ and prev_. The
// onUnpositioned_ flag makes a second add do nothing.
void MessageFetcher::AddUnpositioned(FeedBuffer *feed) {
  if (feed->onUnpositioned_) return;
  feed->onUnpositioned_ = true;
  feed->posNext_ = nullptr;
  feed->posPrev_ = unpositionedTail_;
  if (unpositionedTail_ != nullptr) {
    unpositionedTail_->posNext_ = feed;
  } else {
    unpositionedHead_ = feed;
  }
  unpositionedTail_ = feed;
  // PositionPendingFeeds clears this flag before its walk, so a feed added while that walk has the
  // lock released leaves it set again.
  feedsAdded_ = true;
  feedsCond_.notify_all();
}

// Does nothing for a feed that isn't on the list, which lets DetachFeed call it without a test.
void MessageFetcher::RemoveUnpositioned(FeedBuffer *feed) {
  if (!feed->onUnpositioned_) return;
  feed->onUnpositioned_ = false;
  if (feed->posPrev_ != nullptr) {
    feed->posPrev_->posNext_ = feed->posNext_;
  } else {
    unpositionedHead_ = feed->posNext_;
  }
  if (feed->posNext_ != nullptr) {
    feed->posNext_->posPrev_ = feed->posPrev_;
  } else {
    unpositionedTail_ = feed->posPrev_;
  }
  feed->posNext_ = feed->posPrev_ = nullptr;
}

// A feed with a known offset goes straight to the active list, any other waits to be positioned.
// ActivateFeed and AddActive both refuse a feed that is unattached or has polling disabled, so
// such a feed with a valid offset ends up on no list.
void MessageFetcher::AttachFeed(FeedBuffer *feed) {
  feed->fetcher_ = this;
  if (feed->startOffsetValid) {
    ActivateFeed(feed);
    AddActive(feed);
  } else {
    AddUnpositioned(feed);
  }
  if (feed->attached_) feedTable_[feed->topicFeed_] = feed;
}

// Must run while attached_ is still set, because RemoveActive returns early otherwise and the feed
// would stay linked. A feed in Infilling state is in a work item's chain, not on a list here, and
// keeps that state. The feedTable_ entry stays too; ForgetFeed removes it.
void MessageFetcher::DetachFeed(FeedBuffer *feed) {
  if (feed->listType_ == FeedsListTypeActive) RemoveActive(feed);
  if (feed->listType_ == FeedsListTypeInactive) RemoveInactive(feed);
  if (feed->inReadyList_) listener_->RemoveFromReadyList(feed);
  RemoveUnpositioned(feed);
  DeactivateFeed(feed);
}

// Stamps the feed with a fresh sequence number, which ApplyNotices uses to discard old idle
// notices. If nSeq_ is 7, the feed gets 8; a fetch populated earlier has prevNSeq 7 or less, so
// its idle notice no longer applies to this feed.
void MessageFetcher::ActivateFeed(FeedBuffer *feed) {
  if (!feed->attached_ || !feed->pollingEnabled_) return;
  feed->activatedSeq = ++nSeq_;
  feed->activationState_ = 1;
  if (bindingCount_ > 0) TESK_TRACE(StreamsClient, Info, "For host IP %s", PeerOf(bindings_[0]));
  TESK_TRACE(StreamsClient, Info,
             "Activating Feed Stream: [%s] Topic: [%s] feedid %d to binding %p with seq %lld",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId(),
             static_cast<const void *>(bindings_), static_cast<long long>(feed->activatedSeq));
}

// Records the state and leaves lists and activatedSeq alone; callers do the unlinking. The split
// on bindingCount_ keeps bindings_[0] from being read when there are no bindings.
void MessageFetcher::DeactivateFeed(FeedBuffer *feed) {
  if (!feed->attached_) return;
  if (bindingCount_ > 0) {
    TESK_TRACE(StreamsClient, Info, "Deactivating Feed Stream: [%s] Topic: [%s] feedid %d",
               StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
    TESK_TRACE(StreamsClient, Info, "to binding %llu with host IP %s",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bindings_)),
               PeerOf(bindings_[0]));
  } else {
    TESK_TRACE(StreamsClient, Info,
               "Deactivating Feed Stream: [%s] Topic: [%s] feedid %d to null binding",
               StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
  }
  feed->activationState_ = 2;
}

// Ignores a feed that is already on a list or out with a fetch. HandleFetchReply relies on this
// when it offers the same feed twice, once before decoding and once after.
void MessageFetcher::AddActive(FeedBuffer *feed) {
  if (!feed->attached_ || !feed->pollingEnabled_ || feed->listType_ != FeedsListTypeNone) return;
  feed->listType_ = FeedsListTypeActive;
  TESK_TRACE(StreamsClient, Debug,
             "Add Active Feed Stream: [%s] Topic: [%s] feedid %d to binding %p", StreamOf(feed),
             TopicOf(feed), feed->topicFeed_->feedId(), static_cast<const void *>(bindings_));
  Append(feed, &activeHead_, &activeTail_);
  feedsAdded_ = true;
  feedsCond_.notify_all();
  // A helper can fetch nothing for a feed without a scanner, so none is started for it.
  if (feed->scanner_ != nullptr) listener_->StartHelperWorkItem(this);
}

// Unlike AddActive, this treats a feed that is still on a list as a fatal error, so callers must
// remove it first. Nobody is woken, as an inactive feed gives the fetch threads nothing to do.
void MessageFetcher::AddInactive(FeedBuffer *feed) {
  TESK_CHECK(feed->listType_ == FeedsListTypeNone);
  if (!feed->attached_ || !feed->pollingEnabled_) return;
  feed->listType_ = FeedsListTypeInactive;
  TESK_TRACE(StreamsClient, Debug,
             "Add Inactive Feed Stream: [%s] Topic: [%s] feedid %d to binding %p", StreamOf(feed),
             TopicOf(feed), feed->topicFeed_->feedId(), static_cast<const void *>(bindings_));
  Append(feed, &inactiveHead_, &inactiveTail_);
}

void MessageFetcher::RemoveActive(FeedBuffer *feed) {
  if (!feed->attached_) return;
  // Unlinking through the wrong list's ends could overwrite that list's head or tail, hence the
  // check.
  TESK_CHECK(feed->listType_ == FeedsListTypeActive);
  feed->listType_ = FeedsListTypeNone;
  TESK_TRACE(StreamsClient, Debug, "Remove Active Feed Stream: [%s] Topic: [%s] feedid %d",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
  Unlink(feed, &activeHead_, &activeTail_);
}

void MessageFetcher::RemoveInactive(FeedBuffer *feed) {
  TESK_CHECK(feed->listType_ == FeedsListTypeInactive);
  feed->listType_ = FeedsListTypeNone;
  TESK_TRACE(StreamsClient, Debug, "Remove Inactive Feed Stream: [%s] Topic: [%s] feedid %d",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
  Unlink(feed, &inactiveHead_, &inactiveTail_);
}

// Changes the state only. The feed must already have left the work item's chain, since AddActive
// may reuse its next_ right after this.
void MessageFetcher::ClearInfilling(FeedBuffer *feed) {
  TESK_TRACE(StreamsClient, Debug, "Remove Infilling Feed Stream: [%s] Topic: [%s] feedid %d",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
  feed->listType_ = FeedsListTypeNone;
}

void MessageFetcher::DisablePolling(FeedBuffer *feed) {
  if (!feed->pollingEnabled_) return;
  TESK_TRACE(StreamsClient, Info, "StreamName:[%s] TopicName:[%s] TopicFeedId %d disabled polling",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
  DetachFeed(feed);
  // While this is false, ActivateFeed, AddActive and AddInactive refuse the feed, so a fetch still
  // under way can't put it back on a list when its reply arrives.
  feed->pollingEnabled_ = false;
}

// A feed that still has its scanner resumes where it was. One without is started again from its
// offset, or waits to be positioned if it has none.
void MessageFetcher::EnablePolling(FeedBuffer *feed) {
  TESK_TRACE(StreamsClient, Info, "StreamName:[%s] TopicName:[%s] TopicFeedId %d enable polling",
             StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId());
  if (feed->pollingEnabled_) return;
  // Has to be set before the calls below, which ignore a feed whose polling is disabled.
  feed->pollingEnabled_ = true;
  if (feed->scanner_ != nullptr) {
    ActivateFeed(feed);
    AddActive(feed);
    // Put on the ready list as well, so that whatever the kept scanner already holds is looked at
    // without waiting for a new fetch.
    listener_->AddToReadyList(feed);
    return;
  }
  feed->error_ = 0;
  if (feed->startOffsetValid) {
    // The start moves forward to what was already read and never back: a start of 100 with a last
    // read of 250 becomes 250, while a last read of 80 leaves it at 100.
    if (feed->lastReadOff_ != FeedBuffer::kNoOffset && feed->lastReadOff_ > feed->startOffset_) {
      feed->startOffset_ = feed->lastReadOff_;
    }
    feed->BuildScanner();
    ActivateFeed(feed);
    AddActive(feed);
  } else {
    AddUnpositioned(feed);
  }
}

void MessageFetcher::MoveFeedTo(FeedBuffer *feed, MessageFetcher *target) {
  // Read before DetachFeed, which takes the feed off the ready list; the membership is restored
  // once the target has the feed.
  const bool wasReady = feed->inReadyList_;
  DetachFeed(feed);
  ForgetFeed(feed);
  TESK_TRACE(StreamsClient, Info, "Moving feedbuffer %p from server %p (%p) -> %p (%p)",
             static_cast<const void *>(feed), static_cast<const void *>(this),
             static_cast<const void *>(bindings_), static_cast<const void *>(target),
             static_cast<const void *>(target->bindings_));
  target->AttachFeed(feed);
  if (wasReady) listener_->AddToReadyList(feed);
}

// Each turn takes the head off the list, so the loop ends even when AddActive refuses the feed.
// Feeds that are no longer attached are dropped from the list and go nowhere else.
void MessageFetcher::MoveAllInactiveFeedsToActive() {
  TESK_TRACE(StreamsClient, Debug, "--- MoveAllInactiveFeedsToActive called ---");
  while (FeedBuffer *feed = inactiveHead_) {
    Unlink(feed, &inactiveHead_, &inactiveTail_);
    feed->listType_ = FeedsListTypeNone;
    if (!feed->attached_) continue;
    ActivateFeed(feed);
    AddActive(feed);
  }
  TESK_TRACE(StreamsClient, Debug, "--- MoveAllInactiveFeedsToActive done ---");
}

// Takes the state lock itself, so the caller must not hold it. After each feed handled, or each
// look-up that released the lock, the walk starts again from the head, because the saved links may
// no longer be good. It ends when a whole pass finds nothing it can position.
void MessageFetcher::PositionPendingFeeds() {
  std::unique_lock<std::mutex> lock(listener_->stateLock());
  feedsAdded_ = false;  // every feed added so far is looked at below
  bool restart = true;
  while (restart) {
    restart = false;
    for (FeedBuffer *feed = unpositionedHead_; feed != nullptr; feed = feed->posNext_) {
      // These feeds are passed over but stay on the list for a later call.
      if (!feed->attached_ || feed->topicEntry_->topicUniq == 0) continue;
      int64_t offset = feed->startOffset_;
      if (!feed->startOffsetValid) {
        // The look-up releases the state lock: a removal of the feed
        // meanwhile may drop every other reference.
        feed->AddRef();
        const int result = listener_->GetStartPosition(feed, &offset, &lock);
        // Worked out before Release, which may drop the last reference. If the feed was moved,
        // removed or detached meanwhile, its posNext_ no longer leads through this list.
        const bool left = feed->fetcher_ != this || !feed->onUnpositioned_ || !feed->attached_;
        feed->Release();
        if (left) {
          restart = true;
          break;
        }
        if (result == kNoEntry) {
          // The feed counts as positioned but gets no scanner and isn't activated. The error goes
          // to the reader through the ready list. Disabling and then enabling polling clears the
          // error and builds a scanner from this offset.
          feed->startOffset_ = offset;
          feed->startOffsetValid = true;
          RemoveUnpositioned(feed);
          feed->error_ = kNoEntry;
          listener_->AddToReadyList(feed);
          listener_->NotifyPollWaiters();
          restart = true;
          break;
        }
        if (result != 0) {
          restart = true;
          break;
        }
      }
      // Tested again because the look-up released the lock; the loop head has already skipped
      // entries that were zero before it. The feed stays on the list and the offset found is not
      // stored.
      if (feed->topicEntry_->topicUniq == 0) return;
      feed->startOffset_ = offset;
      feed->startOffsetValid = true;
      // The scanner must exist before AddActive, which starts a helper only for a feed that has
      // one.
      feed->BuildScanner();
      RemoveUnpositioned(feed);
      ActivateFeed(feed);
      AddActive(feed);
      restart = true;
      break;
    }
  }
}

// Takes the item that has been idle longest. The list must not be empty, so callers check or wait
// first.
FetchWorkItem *MessageFetcher::TakeIdleItem() {
  TESK_CHECK(nIdleWI_ > 0);
  FetchWorkItem *item = idleHead_;
  idleHead_ = item->idleNext;
  if (idleHead_ == nullptr) idleTail_ = nullptr;
  item->idleNext = nullptr;
  item->idle = false;
  --nIdleWI_;
  return item;
}

// Catches an item returned twice. The limit is one below kMaxParallelRpcs because the primary item
// is never idle.
void MessageFetcher::ReturnIdleItem(FetchWorkItem *item) {
  TESK_CHECK(!item->idle);
  TESK_CHECK(nIdleWI_ < kMaxParallelRpcs - 1);
  item->idle = true;
  item->idleNext = nullptr;
  (idleTail_ != nullptr ? idleTail_->idleNext : idleHead_) = item;
  idleTail_ = item;
  ++nIdleWI_;
  idleCond_.notify_all();
}

// Fills the item with one scan request per feed, in the same order as the chain and the tickets,
// so replies can be matched by index. It takes no lock itself though it changes the active list.
// It may add no feeds at all, leaving numFeeds as it was.
void MessageFetcher::PopulateFetcherWorkItem(FetchWorkItem *item) {
  // Any feed activated after this point gets a higher activatedSeq, which shields it from idle
  // notices in this fetch's reply.
  item->prevNSeq = nSeq_;
  fs::MessageFetchRequest &request = item->request;
  request.clear_scanreqs();
  request.set_allfeeds(!item->isHelper);
  request.set_primaryfetch(!item->isHelper);
  request.set_listenerid(listener_->listenerId());
  if (bindingCount_ > 0) {
    TESK_TRACE(StreamsClient, Debug,
               "PopulateFetcherWorkItem isHelper %d binding %p with host IP %s",
               static_cast<int>(item->isHelper), static_cast<const void *>(bindings_),
               PeerOf(bindings_[0]));
  } else {
    TESK_TRACE(StreamsClient, Debug, "PopulateFetcherWorkItem isHelper %d null binding",
               static_cast<int>(item->isHelper));
  }
  item->client_ = client_;
  // With this helper already taken from the idle list, at most kMaxParallelRpcs - 2 are left;
  // fewer means another helper is out too. With a maximum of 4, two idle passes freely and one
  // idle does not. A further helper goes out only if the active feeds together expect at least
  // kScanPrefetch bytes.
  if (item->isHelper && nIdleWI_ < kMaxParallelRpcs - 2) {
    int64_t expected = 0;
    for (FeedBuffer *feed = activeHead_; feed != nullptr; feed = feed->next_) {
      if (feed->scanner_ == nullptr) {
        LogScannerMissing(feed);
        continue;
      }
      expected += feed->scanner_->expectedSize;
    }
    if (expected < kScanPrefetch) return;
  }
  int32_t budget = 0;
  FeedBuffer *next = nullptr;
  for (FeedBuffer *feed = activeHead_; feed != nullptr; feed = next) {
    // Saved first, because RemoveActive clears next_ and Push links the feed into the item's
    // chain.
    next = feed->next_;
    Scanner *scanner = feed->scanner_.get();
    if (scanner == nullptr) {
      LogScannerMissing(feed);
      continue;
    }
    bool room = true, drained = true;
    scanner->BufferState(&room, &drained);
    const int32_t scannerError = scanner->lastError();
    // A full scanner merely leaves the active list; one with an error also goes on the ready list
    // so that the reader gets to see it.
    if (!room || scannerError != 0) {
      RemoveActive(feed);
      if (scannerError != 0) listener_->AddToReadyList(feed);
      continue;
    }
    TabletEntry tablet;
    const int err = TabletCache::GetTablet(feed->table(), client_, scanner->request().startrow(),
                                           &tablet, false);
    if (err != 0) {
      // Stored in the scanner so that the failure travels with the feed to the reader.
      scanner->StoreError(err);
      RemoveActive(feed);
      listener_->AddToReadyList(feed);
      continue;
    }
    // Tested before the cost is added, so the last feed taken may overshoot the budget. Coming
    // after the room and tablet tests, it clears allfeeds only when a feed that could have been
    // sent is left behind.
    if (budget >= kBudgetUnits) {
      request.set_allfeeds(false);
      break;
    }
    const int32_t size = scanner->expectedSize;
    // A feed expecting 3000 bytes, if that is below kScanPrefetch, costs 3000 / 1024 + 1 = 3
    // units, and one expecting nothing costs 1. A feed at or above kScanPrefetch uses the whole
    // budget, so no other follows it.
    budget += size < kScanPrefetch ? size / 1024 + 1 : kBudgetUnits;
    fs::ScanRequest *scan = request.add_scanreqs();
    *scan = scanner->request();
    scan->set_prefetchbytes(kScanPrefetch);
    ToFidMsg(tablet.fid, scan->mutable_tablet());
    scan->set_scannerid(scanner->scannerId());
    ++item->numFeeds;
    // Must come before the state change, as RemoveActive checks for the active state, and before
    // Push, which reuses next_.
    RemoveActive(feed);
    feed->listType_ = FeedsListTypeInfilling;
    item->Push(feed, feed->TakeFetchTicket());
    // Keeps the feed alive while the fetch is out. HandleFetchReply releases it, except for a feed
    // sent to repair, whose reference and ticket go along with it.
    feed->AddRef();
  }
  TESK_TRACE(StreamsClient, Debug, "PopulateFetcherWorkItem isHelper %d binding %p added %u feeds",
             static_cast<int>(item->isHelper), static_cast<const void *>(bindings_),
             static_cast<unsigned>(item->numFeeds));
}

// Rotates through the bindings: with three of them, a cursor going from 4 to 5 selects index 2.
// The cursor is shared, so FetchMessagesForWI calls this under the state lock.
RpcBinding *MessageFetcher::NextBinding() {
  if (bindingCount_ <= 0) return nullptr;
  ++bindingCursor_;
  return bindings_[bindingCursor_ % static_cast<uint32_t>(bindingCount_)];
}

// Call without the state lock, which this takes itself and drops for the RPC and for SingleScan.
// On return the item has been released, but a helper isn't put back on the idle list here.
void MessageFetcher::FetchMessagesForWI(FetchWorkItem *item) {
  TESK_TRACE(StreamsClient, Debug,
             "FetchMessagesForWI on wi %lld, memRsvd %d, ishelper %d, numfeeds %d",
             static_cast<long long>(reinterpret_cast<uintptr_t>(item)), item->memRsvd,
             static_cast<int>(item->isHelper), item->numFeeds);
  // Without bindings no RPC is made and this value stands, so the feeds take the same repair path
  // as after a failed fetch.
  int result = -kNoEntry;
  if (bindingCount_ > 0) {
    RpcBinding *binding = nullptr;
    {
      std::lock_guard<std::mutex> lock(listener_->stateLock());
      if (!item->isHelper) item->request.set_fetchseq(static_cast<int64_t>(nSeq_ + 1));
      item->request.set_clientidhash(listener_->config().clientIdHash());
      binding = NextBinding();
    }
    // The item is reused, so buffers and replies of its previous fetch are cleared first.
    item->data.FreeBuffers();
    item->response.Clear();
    result = StreamServerCalls(item->client_)
                 .TolvanMessageFetchRPC(binding, &item->request, &item->response, &item->data);
  }
  std::unique_lock<std::mutex> lock(listener_->stateLock());
  FeedBuffer *repair = nullptr;
  bool woke = false;
  if (!item->isHelper) {
    // Advances for a failed primary fetch too, so later fetches always carry a higher sequence
    // than this one had.
    ++nSeq_;
    // The first primary fetch answered after a failed one: the server
    // has had a newer primary fetch since, and only the idle notices of
    // fetches made from now on are sure to be followed by an activation.
    if (primaryFailed_ && result == 0) trustedNoticeSeq_ = nSeq_;
    // Overwritten only after the test above has read the outcome of the previous primary fetch.
    primaryFailed_ = result != 0;
  }
  if (result == 0) woke = HandleFetchReply(item, &repair, &lock);
  if (woke) listener_->NotifyPollWaiters();
  if (result != 0) {
    if (item->request.scanreqs_size() > 0) {
      // The whole request failed, so each feed goes to repair with the ticket it already holds,
      // still in Infilling state. Emptying the item's chain and tickets leaves it ready for reuse.
      repair = item->feeds;
      size_t i = 0;
      for (FeedBuffer *feed = repair; feed != nullptr; feed = feed->next_) {
        feed->repairTicket_ = item->tickets[i++];
      }
      item->feeds = item->feedsTail = nullptr;
      item->tickets.clear();
    }
    // The failed fetch may have cost activation notices, and a feed left inactive would then not
    // be fetched, so all of them are tried again.
    if (item->request.primaryfetch()) MoveAllInactiveFeedsToActive();
  }
  if (repair != nullptr) {
    lock.unlock();
    listener_->SingleScan(item, repair);
    lock.lock();
  }
  TESK_TRACE(StreamsClient, Debug, "MemoryReserved-MemoryUsed %d-%d by wi %lld ishelper %d",
             item->memRsvd, item->memUsed_,
             static_cast<long long>(reinterpret_cast<uintptr_t>(item)),
             static_cast<int>(item->isHelper));
  // Comes after SingleScan, so the item's memory reservation still stands while the repair runs.
  item->Release(false);
}

// Takes over one scan's rows and moves the scan's next key on, without decoding. The data pointer
// is passed by address, and whatever it holds afterwards is freed here.
ScanBuffer *MessageFetcher::TakeScanResponse(FeedBuffer *feed, const fs::ScanResponse &response,
                                             char *data, uint64_t size) {
  ScanFetchHooks hooks;
  hooks.nextKey = AdvancedFeedRowKey;
  ScanBuffer *rows = feed->scanner_->TakeFetchedReply(response, &data, &size, hooks);
  std::free(data);
  return rows;
}

// Runs with the state lock released and queues nothing; the error is kept and handed to
// IngestScanResponse along with the rows.
int MessageFetcher::DecodeScanRows(FeedBuffer *feed, ScanBuffer *rows) {
  ScanFetchHooks hooks;
  hooks.decoder = NeedsCdcDecoding(feed) ? DecodeFeedRowWithCdc : DecodeFeedRow;
  hooks.decoderArg = feed;
  return feed->scanner_->DecodeFetchedRows(rows, hooks);
}

// Returns the memory the queued rows added, which the caller counts into the item's memUsed_. The
// rows may be null, for a scan that brought none.
int32_t MessageFetcher::IngestScanResponse(FeedBuffer *feed, ScanBuffer *rows, int decodeError,
                                           bool *room) {
  ScanFetchHooks hooks;
  int32_t taken = 0;
  hooks.needsRefill = room;
  hooks.memoryAdded = &taken;
  feed->scanner_->QueueFetchedBuffer(rows, decodeError, hooks);
  return taken;
}

// Reports the end once per position reached, and only after an empty fetch with everything
// drained. With lastReadOff_ 40 and lastEOFOff 25 a record is queued and lastEOFOff becomes 40;
// nothing more is queued until reading passes 40.
void MessageFetcher::QueueEndOfFeed(FeedBuffer *feed) {
  if (!listener_->config().negativeOffsetRecordOnEof() || feed->scanner_ == nullptr) return;
  bool more = true, drained = false;
  int32_t emptyFetches = 0;
  feed->scanner_->BufferState(&more, &drained, &emptyFetches);
  if (emptyFetches > 0 && drained && feed->lastEOFOff < feed->lastReadOff_) {
    TESK_TRACE(StreamsClient, Debug,
               "Feed Stream: [%s] Topic: [%s] feedid %d adding EOF with nemptyscans %d lastEOFOff "
               "%lld",
               StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId(), emptyFetches,
               static_cast<long long>(feed->lastEOFOff));
    listener_->AddFeedError(feed->topicFeed_, -1);
    feed->lastEOFOff = feed->lastReadOff_;
  }
}

namespace {

// A feed a fetch carried, while its reply is filed.
struct CarriedFeed {
  FeedBuffer *feed = nullptr;
  uint64_t ticket = 0;
  bool scanned = false;   // the reply holds its scan
  bool attached = false;  // when the reply came
  int32_t status = 0;
  bool rows = false;
  bool repaired = false;
  ScanBuffer *buffer = nullptr;  // its rows, to decode
  int decodeError = 0;
};

}  // namespace

// Entered and left with the state lock held, but releases it twice: to take over the reply's
// buffers, and to decode rows. In between, feeds are relisted and notices applied; at the end rows
// are queued in ticket order. Returns true if an attached feed received rows.
bool MessageFetcher::HandleFetchReply(FetchWorkItem *item, FeedBuffer **repair,
                                      std::unique_lock<std::mutex> *lock) {
  const fs::MessageFetchResponse &response = item->response;
  const int n = response.scanresps_size();
  if (bindingCount_ > 0) {
    TESK_TRACE(StreamsClient, Debug,
               "MessageFetch for host IP %s with binding %p got numRresponses %d",
               PeerOf(bindings_[0]), static_cast<const void *>(bindings_), n);
  } else {
    TESK_TRACE(StreamsClient, Debug, "MessageFetch for binding %p got numRresponses %d",
               static_cast<const void *>(bindings_), n);
  }
  if (item->request.primaryfetch() && response.activateall()) {
    MoveAllInactiveFeedsToActive();
    // Read after the move, as each activation raises nSeq_. This reply's own prevNSeq is lower, so
    // its idle notices are ignored.
    trustedNoticeSeq_ = nSeq_;
  }
  // The reply may hold fewer scans than were asked for: with 2 for 5 feeds, the first 2 are filed
  // and the other 3 go back on the active list.
  const int carried = n < item->numFeeds ? n : item->numFeeds;
  // The chain's links are the feeds' list links: the feeds leave it now,
  // as each may go back on the active list before its rows are decoded.
  std::vector<CarriedFeed> feeds;
  size_t at = 0;
  for (FeedBuffer *feed = item->feeds, *next = nullptr; feed != nullptr; feed = next, ++at) {
    next = feed->next_;
    feed->next_ = nullptr;
    CarriedFeed c;
    c.feed = feed;
    c.ticket = item->tickets[at];
    c.scanned = static_cast<int>(at) < carried;
    if (c.scanned) {
      c.attached = feed->attached_;
      c.status = response.scanresps(static_cast<int>(at)).status();
      c.rows = response.scanresps(static_cast<int>(at)).rows_size() > 0;
    }
    feeds.push_back(c);
  }
  item->feeds = item->feedsTail = nullptr;
  item->tickets.clear();
  if (n > 0) {
    lock->unlock();
    uint32_t buffer = 0;
    for (int i = 0; i < n; ++i) {
      const fs::ScanResponse &scan = response.scanresps(i);
      char *data = nullptr;
      uint64_t size = 0;
      // Only scans with rows have a data buffer, so buffers are counted separately: for row counts
      // 3, 0 and 2, the first scan uses buffer 0 and the third uses buffer 1.
      if (scan.rows_size() > 0 && buffer < item->data.count()) {
        data = static_cast<char *>(item->data.entries()[buffer].iov_base);
        size = item->data.entries()[buffer].iov_len;
        // From here the pointer is this loop's to free or pass on; the entry is cleared so that a
        // later FreeBuffers doesn't free it as well.
        item->data.ClearEntry(buffer);
        ++buffer;
      }
      CarriedFeed *c = i < carried ? &feeds[static_cast<size_t>(i)] : nullptr;
      if (c == nullptr || !c->attached || c->status != 0) {
        std::free(data);
      } else {
        c->buffer = TakeScanResponse(c->feed, scan, data, size);
      }
    }
    lock->lock();
  }
  FeedBuffer *repairTail = nullptr;
  for (CarriedFeed &c : feeds) {
    FeedBuffer *feed = c.feed;
    if (c.scanned && feed->attached_ && c.status != 0) {
      // These codes are traced at a lower level, but the feed goes to repair in either case.
      if (c.status == kNoSuchProcess || c.status == kNoDevice || c.status == kOutOfRange ||
          c.status == kStale || c.status == kNotAvailable) {
        TESK_TRACE(StreamsClient, Debug, "Host IP %s with Binding %p scan failed with err %d",
                   PeerOf(bindings_[0]), static_cast<const void *>(bindings_), c.status);
      } else {
        TESK_TRACE(StreamsClient, Error, "Host IP %s with Binding %p scan failed with err %d",
                   PeerOf(bindings_[0]), static_cast<const void *>(bindings_), c.status);
      }
      // The feed keeps its Infilling state, ticket and reference for the repair, and the later
      // passes skip it. Its next_ was cleared above, so it can be linked into the repair chain in
      // request order.
      c.repaired = true;
      feed->repairTicket_ = c.ticket;
      if (repairTail != nullptr) {
        repairTail->next_ = feed;
      } else {
        *repair = feed;
      }
      repairTail = feed;
      continue;
    }
    ClearInfilling(feed);
    if (!c.scanned) {
      AddActive(feed);
    } else if (feed->attached_ && feed->scanner_ != nullptr) {
      // The scan has moved past this reply: the next fetch may go out
      // while the reply's rows are decoded.
      bool room = true, drained = false;
      feed->scanner_->BufferState(&room, &drained);
      feed->hasRoom_ = room;
      if (room) AddActive(feed);
    }
  }
  {
    // Taken while the state lock is held, so code needing both must keep that order. Notices come
    // after the relisting because an idle notice moves only feeds that are on the active list.
    std::lock_guard<std::mutex> cache(listener_->lock());
    ApplyNotices(item);
  }
  // Rows are decoded side by side with the decoding of other fetches'
  // replies, the partition's earlier ones included.
  lock->unlock();
  for (CarriedFeed &c : feeds) {
    if (c.buffer != nullptr) c.decodeError = DecodeScanRows(c.feed, c.buffer);
  }
  lock->lock();
  bool gotMessages = false;
  for (CarriedFeed &c : feeds) {
    if (c.repaired) continue;
    FeedBuffer *feed = c.feed;
    // Several fetches of one feed may be decoded at once; waiting for the ticket's turn keeps its
    // rows queued in the order the fetches were populated.
    feed->WaitForTurn(c.ticket, lock);
    // Uses attached as noted when the reply came, since that decided whether the rows were taken
    // over. They are queued even if the feed was detached since; only the relisting below needs it
    // to be attached still.
    if (c.scanned && c.attached && c.status == 0) {
      const uint64_t size = c.buffer != nullptr ? c.buffer->size : 0;
      bool room = true;
      item->memUsed_ += IngestScanResponse(feed, c.buffer, c.decodeError, &room);
      TESK_TRACE(StreamsClient, Info,
                 "MsgsRcvd Stream: [%s] Topic: [%s] feedid %d binding %p helper %d lastReadOff "
                 "%llu bufSz %u",
                 StreamOf(feed), TopicOf(feed), feed->topicFeed_->feedId(),
                 static_cast<const void *>(bindings_), static_cast<int>(item->isHelper),
                 static_cast<unsigned long long>(feed->lastReadOff_), static_cast<unsigned>(size));
      QueueEndOfFeed(feed);
      if (feed->attached_) {
        feed->hasRoom_ = room;
        if (c.rows) {
          listener_->AddToReadyList(feed);
          gotMessages = true;
        }
        if (room) AddActive(feed);
      }
    }
    // Done for each feed not under repair, even if it had no scan or was detached, or later
    // tickets would keep waiting. Release comes last because it may drop the final reference.
    feed->EndTurn();
    feed->Release();
  }
  return gotMessages;
}

// Idle notices are dropped as a whole if the last primary fetch failed or this fetch was populated
// before trustedNoticeSeq_. Activations are applied second, so an attached feed named in both
// lists ends up active.
void MessageFetcher::ApplyNotices(const FetchWorkItem *item) {
  const fs::MessageFetchResponse &response = item->response;
  if (response.inactivefeeds_size() > 0 && !primaryFailed_ &&
      item->prevNSeq >= trustedNoticeSeq_) {
    TESK_TRACE(StreamsClient, Debug, "Moving active feeds to inactive");
    for (const auto &notice : response.inactivefeeds()) {
      FeedBuffer *found = FindFeedForNotice(notice);
      if (found == nullptr || found->listType_ != FeedsListTypeActive) continue;
      TESK_TRACE(StreamsClient, Info,
                 "NotifyInactive Stream: [%s] Topic: [%s] feedid %d binding %p helper %d "
                 "activatedSeq %llu prevNSeq %llu",
                 StreamOf(found), TopicOf(found), found->topicFeed_->feedId(),
                 static_cast<const void *>(bindings_), static_cast<int>(item->isHelper),
                 static_cast<unsigned long long>(found->activatedSeq),
                 static_cast<unsigned long long>(item->prevNSeq));
      // A feed activated after this fetch was populated stays active: prevNSeq 7 against
      // activatedSeq 8 is skipped, while 8 against 8 goes on.
      if (item->prevNSeq < found->activatedSeq) continue;
      RemoveActive(found);
      DeactivateFeed(found);
      AddInactive(found);
    }
  }
  if (response.activefeeds_size() > 0) {
    TESK_TRACE(StreamsClient, Debug, "Moving inactive feeds to active");
    for (const auto &notice : response.activefeeds()) {
      FeedBuffer *found = FindFeedForNotice(notice);
      if (found == nullptr) continue;
      TESK_TRACE(StreamsClient, Info,
                 "NotifyActive Stream: [%s] Topic: [%s] feedid %d binding %p helper %d listType %d "
                 "activatedSeq %llu",
                 StreamOf(found), TopicOf(found), found->topicFeed_->feedId(),
                 static_cast<const void *>(bindings_), static_cast<int>(item->isHelper),
                 found->listType_, static_cast<unsigned long long>(found->activatedSeq));
      if (found->listType_ == FeedsListTypeInactive) {
        RemoveInactive(found);
        ActivateFeed(found);
        AddActive(found);
      } else {
        // The feed isn't inactive, but its activatedSeq is still renewed, so idle notices from
        // fetches populated before now won't stop it.
        ActivateFeed(found);
      }
    }
  }
}

// Finds the stream by table fid and the partition from the row key. Returns null for an unknown
// stream, an unreadable key, or a feed not in the table, and callers then skip the notice.
FeedBuffer *MessageFetcher::FindFeedForNotice(const fs::MessageFetchResponse::FeedInfo &notice) {
  CachedStream *stream = listener_->FindOpenStreamByFid(ToPlainFid(notice.tablefid()));
  FeedRowKeyFields fields;
  if (stream == nullptr || !ParseFeedRowKey(notice.feedkey(), &fields)) return nullptr;
  const std::string topic(fields.topic);
  TESK_TRACE(StreamsClient, Debug, "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d]",
             stream->key, topic, fields.feed, static_cast<int>(fields.uniq));
  TolvanTopicFeed probe(stream->key, topic, fields.feed);
  probe.InitShortNames();
  // The probe is a local object, so the look-up depends on feedTable_ comparing keys by content
  // rather than by address.
  auto it = feedTable_.find(&probe);
  if (it == feedTable_.end()) {
    TESK_TRACE(StreamsClient, Debug,
               "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d] missing", stream->key,
               topic, fields.feed, static_cast<int>(fields.uniq));
    return nullptr;
  }
  FeedBuffer *feed = it->second;
  // The names match but the topicUniq differs, so the notice is about another topic of that name
  // and must not affect this feed.
  if (static_cast<uint32_t>(feed->topicEntry_->topicUniq) != fields.uniq) {
    TESK_TRACE(StreamsClient, Debug,
               "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d] mismatch in topicUniq,  "
               "feed has topicUniq %d",
               stream->key, topic, fields.feed, static_cast<int>(fields.uniq),
               feed->topicEntry_->topicUniq);
    return nullptr;
  }
  return feed;
}

FeedBuffer *MessageFetcher::FindFeed(TolvanTopicFeed *partition) {
  auto it = feedTable_.find(partition);
  return it == feedTable_.end() ? nullptr : it->second;
}

void MessageFetcher::ForgetFeed(FeedBuffer *feed) {
  auto it = feedTable_.find(feed->topicFeed_);
  // AttachFeed overwrites the entry of an equal partition, so the entry is erased only if it still
  // points to this buffer.
  if (it != feedTable_.end() && it->second == feed) feedTable_.erase(it);
}

}  // namespace tesk
