#include "streams/consumer/subscription_queue.h"

#include "fs/data/flush_queue.h"
#include "platform/check.h"
#include "platform/trace.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"

namespace tesk {

namespace {

void RunItemJob(void *env, void *data, int32_t) {
  static_cast<SubscriptionWorkItem *>(data)->Run(env);
}

}  // namespace

SubscriptionWorkItem::SubscriptionWorkItem(int32_t type, std::vector<ListenerTopicEntry *> topics,
                                           ListenerImpl *listener)
    : type(type), topics(std::move(topics)), listener_(listener) {}

SubscriptionWorkItem::~SubscriptionWorkItem() {
  if (pending != nullptr) pending->Release();
}

int SubscriptionWorkItem::Run(void *env) { return listener_->RunSubscriptionItem(this, env); }

SubscriptionQueue::SubscriptionQueue(ListenerImpl *listener, std::string streamName,
                                     const fs::FidMsg &streamFid)
    : streamName(std::move(streamName)), streamFid(streamFid), listener_(listener) {}

SubscriptionQueue::~SubscriptionQueue() {
  TESK_TRACE(StreamsClient, Debug, "deleting subsc Q for %s", streamName);
}

void SubscriptionQueue::StartAsync(SubscriptionWorkItem *item) {
  TESK_TRACE(StreamsClient, Debug, "ScheduleWorkItem: wi %p", static_cast<const void *>(item));
  busy = true;
  if (item->pending != nullptr) item->pending->Release();
  item->pending = FlushQueue::Instance().SubmitAsyncRequest(RunItemJob, item);
}

void SubscriptionQueue::Schedule(SubscriptionWorkItem *item) {
  listener_->CountSubscriptionItem(1);
  item->queue = this;
  if (!listener_->asyncSubscriptions() || busy || listener_->subscriptionWorkHeld()) {
    TESK_TRACE(StreamsClient, Debug, "Listener %p Adding work item %p to queue, count %d",
               static_cast<const void *>(listener_), static_cast<const void *>(item),
               listener_->subscriptionItems());
    items_.push_back(item);
    return;
  }
  StartAsync(item);
}

void SubscriptionQueue::StartQueued() {
  if (!listener_->asyncSubscriptions() || busy || closing || items_.empty()) return;
  SubscriptionWorkItem *next = items_.front();
  items_.pop_front();
  StartAsync(next);
}

void SubscriptionQueue::FinishWorkItem(SubscriptionWorkItem *item, bool lockHeld) {
  std::unique_lock<std::mutex> lock(listener_->stateLock(), std::defer_lock);
  if (!lockHeld) lock.lock();
  busy = false;
  if (!closing) {
    if (!listener_->asyncSubscriptions()) {
      if (!items_.empty() && items_.front() == item) items_.pop_front();
    } else if (!items_.empty()) {
      SubscriptionWorkItem *next = items_.front();
      items_.pop_front();
      StartAsync(next);
    }
  }
  listener_->CountSubscriptionItem(-1);
  TESK_TRACE(StreamsClient, Debug, "listener %p free wi %p count %d",
             static_cast<const void *>(listener_), static_cast<const void *>(item),
             listener_->subscriptionItems());
  listener_->NotifyWorkItemWaiters();
  for (ListenerTopicEntry *entry : item->topics) UnrefTopicEntry(entry);
  delete item;
}

void SubscriptionQueue::MoveWorkItems(SubscriptionQueue *destination) {
  for (size_t i = 0; i < items_.size(); ++i) {
    SubscriptionWorkItem *source = items_[i];
    // The copy takes the topics (and their counts); it carries no request
    // handle of the source's queue.
    auto *copy = new SubscriptionWorkItem(source->type, std::move(source->topics), listener_);
    copy->queue = destination;
    TESK_TRACE(StreamsClient, Debug,
               "MoveWorkItems: dest workitem %p type %d topiclist %p parentq %p listener %p",
               static_cast<const void *>(copy), copy->type,
               static_cast<const void *>(&copy->topics), static_cast<const void *>(destination),
               static_cast<const void *>(listener_));
    destination->items_.push_back(copy);
    source->topics.clear();
    TESK_TRACE(StreamsClient, Debug,
               "MoveWorkItems: srcWi copied and now being deleted %p nextwi %p",
               static_cast<const void *>(source),
               static_cast<const void *>(i + 1 < items_.size() ? items_[i + 1] : nullptr));
    delete source;
  }
  items_.clear();
}

void SubscriptionQueue::DropQueued() {
  for (SubscriptionWorkItem *item : items_) {
    listener_->CountSubscriptionItem(-1);
    for (ListenerTopicEntry *entry : item->topics) UnrefTopicEntry(entry);
    delete item;
  }
  items_.clear();
}

void SubscriptionQueue::Close(std::unique_lock<std::mutex> *stateLock) {
  closing = true;
  listener_->workItemCond().wait(*stateLock, [this] { return !busy; });
  delete this;
}

void ListenerImpl::CountSubscriptionItem(int delta) {
  if (delta < 0) TESK_CHECK(nSubscrWorkItems_ > 0);
  nSubscrWorkItems_ += delta;
}

}  // namespace tesk
