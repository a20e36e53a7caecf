/*
 * Sends a consumer's group and subscription heartbeats and turns the replies into join callbacks,
 * partition-list updates or recovery. Schedule queues a run on the flush queue, and Run builds the
 * request under the state lock, lets the lock go for the RPC and takes it again to read the reply.
 * Missed heartbeats are counted per item, and past a limit the group item is pointed at a newly
 * looked-up server, while a subscription item starts rediscovery of its streams. The group item
 * stays in place across such changes; a subscription item counts holds and deletes itself when the
 * last one goes.
 */
#include "streams/consumer/heartbeat_items.h"

#include "fs/data/flush_queue.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/consumer/subscription_queue.h"
#include "table/stream/stream_server_calls.h"

namespace tesk {

namespace {

constexpr int32_t kUnknownMember = kNoEntry;
// Counted in missed heartbeats, not in time.
constexpr int32_t kRecoveryLogPeriod = 60;

void RunItemJob(void *env, void *data, int32_t) {
  static_cast<MetaServerHBWorkItem *>(data)->Run(env);
}

}  // namespace

MetaServerHBWorkItem::MetaServerHBWorkItem(ListenerImpl *listener, RpcBinding *binding,
                                           FennClient *client)
    : listener_(listener), binding_(binding), client_(client) {}

MetaServerHBWorkItem::~MetaServerHBWorkItem() {
  if (pending_ != nullptr) pending_->Release();
}

bool MetaServerHBWorkItem::Schedule() {
  if (scheduled_) return false;
  // The request of the previous run is kept until here or the destructor, since a run does not
  // release its own.
  if (pending_ != nullptr) pending_->Release();
  scheduled_ = true;
  pending_ = FlushQueue::Instance().SubmitAsyncRequest(RunItemJob, this);
  return true;
}

fs::HeartbeatRequest ListenerImpl::HeartbeatRequestBase(int type) const {
  fs::HeartbeatRequest request;
  request.set_listenerid(listenerId_);
  request.set_groupid(config().groupId());
  request.set_hbtype(static_cast<fs::HeartbeatType>(type));
  // Only a join heartbeat carries the generation, which is the one stored by the last
  // LEADER_ELECTED reply.
  if (type == fs::HB_JOIN) request.set_generation(static_cast<int64_t>(joinSeq_));
  return request;
}

JoinerHBWorkItem::JoinerHBWorkItem(ListenerImpl *listener, RpcBinding *binding,
                                   FennClient *client)
    : MetaServerHBWorkItem(listener, binding, client) {
  TESK_TRACE(StreamsClient, Info, "Created Joiner heartbeat WI for server %p",
             static_cast<const void *>(binding));
}

void JoinerHBWorkItem::Run(void *env) {
  std::unique_lock<std::mutex> lock(listener_->stateLock());
  fs::HeartbeatRequest request = listener_->HeartbeatRequestBase(fs::HB_JOIN);
  listener_->SetThreadUser(client_);
  // Copied while the lock is held, because InitJoinerHBWorkItem may change both members of this
  // item in place during the RPC.
  RpcBinding *binding = binding_;
  FennClient *client = client_;
  lock.unlock();
  TESK_TRACE(StreamsClient, Debug, "Sending heartbeat to server %p",
             static_cast<const void *>(binding));
  fs::HeartbeatResponse response;
  const int err =
      StreamServerCalls(client).TolvanListenerHeartbeatRPC(binding, &request, &response);
  lock.lock();
  bool report = true;
  if (err != 0) {
    TESK_TRACE(StreamsClient, Debug, "Got a heartbeat error %d from server %p", err,
               static_cast<const void *>(binding));
    ++missedHBs_;
    // With a limit of 10, the 11th miss in a row is the first to look up the server again; an
    // unknown member does so at once.
    if (err == kUnknownMember || missedHBs_ > kMissedBeforeRecovery) {
      listener_->InitJoinerHBWorkItem();
    }
    if (err == kUnknownMember) {
      // The failed call brought no usable status, so one is filled in here and the code below
      // reports it through OnRejoin like a server's answer.
      response.mutable_joininfo()->set_status(fs::UNKNOWN_MEMBER_ID);
    } else {
      // A plain miss says nothing about the group, so neither joinSeq_ nor the application hears
      // of it.
      report = false;
    }
  } else {
    missedHBs_ = 0;
  }
  const fs::JoinStatusCode status = response.joininfo().status();
  if (report && status == fs::LEADER_ELECTED) {
    listener_->joinSeq_ = static_cast<uint64_t>(response.joininfo().generation());
  }
  ListenerJoinCallback *callback = listener_->joinCallback();
  if (report && callback != nullptr && !listener_->markedForClose() &&
      (status == fs::LEADER_ELECTED || status == fs::ILLEGAL_GENERATION ||
       status == fs::UNKNOWN_MEMBER_ID || status == fs::REBALANCE_IN_PROGRESS)) {
    // The listener hears a join reply carrying the group's state.
    fs::JoinGroupResponse reply;
    reply.set_status(status);
    *reply.mutable_joininfo() = response.joininfo();
    // The reference keeps the callback alive while the state lock is released for the
    // application's code.
    callback->AddRef();
    lock.unlock();
    if (status == fs::LEADER_ELECTED) {
      callback->OnJoin(env, reply);
    } else {
      callback->OnRejoin(env, reply);
    }
    lock.lock();
    callback->Release(env);
  }
  // Cleared only after the callback has returned, so Schedule refuses a second run while the
  // application is still handling this one.
  scheduled_ = false;
  if (listener_->markedForClose()) listener_->NotifyWorkItemWaiters();
}

SubscriberHBWorkItem::SubscriberHBWorkItem(ListenerImpl *listener, RpcBinding *binding,
                                           FennClient *client)
    : MetaServerHBWorkItem(listener, binding, client) {
  listener_->subscriberHBItems()[{binding, client}] = this;
  TESK_TRACE(StreamsClient, Info, "Created heartbeat WI for server %p",
             static_cast<const void *>(binding));
}

SubscriberHBWorkItem::~SubscriberHBWorkItem() {
  // The queues are detached directly here; the flag keeps RemoveStream from dropping a hold on an
  // item already being destroyed.
  stopping_ = true;
  TESK_TRACE(StreamsClient, Info, "Stopping heartbeats for server %p",
             static_cast<const void *>(binding_));
  for (auto &[fid, queue] : streams_) {
    queue->hbItem = nullptr;
    --nStreams_;
  }
  streams_.clear();
  auto &table = listener_->subscriberHBItems();
  auto it = table.find({binding_, client_});
  // A later item for the same server and client may have taken over the table entry, which must
  // then stay.
  if (it != table.end() && it->second == this) table.erase(it);
}

// The queued run owns a hold of its own, given back in Run's finish. With one run queued holds_ is
// 2: removing the last stream makes it 1, and the item lives until the run ends and makes it 0.
bool SubscriberHBWorkItem::Schedule() {
  if (!MetaServerHBWorkItem::Schedule()) return false;
  ++holds_;
  return true;
}

void SubscriberHBWorkItem::AddStream(SubscriptionQueue *queue) {
  const PlainFid fid = ToPlainFid(queue->streamFid);
  if (streams_.count(fid) != 0) return;
  streams_[fid] = queue;
  queue->hbItem = this;
  ++nStreams_;
}

// The queue must have been entered by AddStream, as the count drops whether or not the erase finds
// it. The item may be gone when this returns.
void SubscriberHBWorkItem::RemoveStream(SubscriptionQueue *queue) {
  streams_.erase(ToPlainFid(queue->streamFid));
  queue->hbItem = nullptr;
  --nStreams_;
  if (nStreams_ == 0 && !stopping_) DropHold();
}

void SubscriberHBWorkItem::DropHold() {
  if (--holds_ == 0) delete this;
}

void SubscriberHBWorkItem::Run(void *env) {
  // Taken before the state lock and held for the whole run, RPC included; only the state lock is
  // released in between.
  std::unique_lock<OwnedMutex> subscriptions(listener_->subscriptionLock());
  std::unique_lock<std::mutex> lock(listener_->stateLock());
  // Every exit goes through here, or the item would stay scheduled and keep its hold. The delete
  // comes after the last use of a member but before the unlocks, because the destructor edits the
  // consumer's table; the locks are locals of Run and outlive the item.
  auto finish = [this, &lock, &subscriptions] {
    scheduled_ = false;
    if (listener_->markedForClose()) listener_->NotifyWorkItemWaiters();
    if (--holds_ == 0) delete this;
    lock.unlock();
    subscriptions.unlock();
  };
  // The consumer may have closed, or the last stream gone, while the run was queued.
  if (listener_->markedForClose() || nStreams_ == 0) return finish();
  fs::HeartbeatRequest request = listener_->HeartbeatRequestBase(fs::HB_SUBSCRIPTION);
  for (auto &[fid, queue] : streams_) *request.add_streamfids() = queue->streamFid;
  listener_->SetThreadUser(client_);
  lock.unlock();
  TESK_TRACE(StreamsClient, Debug, "Sending heartbeat to server %p",
             static_cast<const void *>(binding_));
  fs::HeartbeatResponse response;
  const int err =
      StreamServerCalls(client_).TolvanListenerHeartbeatRPC(binding_, &request, &response);
  lock.lock();
  // Names are copied so that the recovery loop does not depend on streams_ staying unchanged
  // during rediscovery, which is handed the lock.
  std::vector<std::string> streams;
  for (auto &[fid, queue] : streams_) streams.push_back(queue->streamName);
  if (err != 0) {
    TESK_TRACE(StreamsClient, Debug, "Got a heartbeat error %d from server %p", err,
               static_cast<const void *>(binding_));
    const int32_t missed = ++missedHBs_;
    if (err != kUnknownMember && missed <= kMissedBeforeRecovery) return finish();
    // Rediscovery is started on every miss from the 11th on, but logged only at misses 11, 71, 131
    // and so on: (71 - 10) % 60 is 1.
    if (err == kUnknownMember || (missed - kMissedBeforeRecovery) % kRecoveryLogPeriod == 1) {
      TESK_TRACE(StreamsClient, Error,
                 "Running full rediscovery because server %p sent err %d and missHBs %d",
                 static_cast<const void *>(binding_), err, missed);
    }
    for (const std::string &stream : streams) {
      TESK_TRACE(StreamsClient, Debug, "Enqueueing a work item for stream %s", stream);
      listener_->RunFullRediscovery(env, stream, &lock);
    }
    return finish();
  }
  missedHBs_ = 0;
  StreamTopics table;
  for (const fs::SubscriptionResponse &stream : response.subscriptions()) {
    auto found = streams_.find(ToPlainFid(stream.fid()));
    if (found == streams_.end()) {
      TESK_TRACE(StreamsClient, Error,
                 "Tolvanserver sent subscription updates for an unknown stream. Fid "
                 "%llu.%llu.%llu",
                 static_cast<unsigned long long>(stream.fid().cid()),
                 static_cast<unsigned long long>(stream.fid().cinum()),
                 static_cast<unsigned long long>(stream.fid().uniq()));
      continue;
    }
    const std::string name = found->second->streamName;
    if (stream.status() != 0) {
      TESK_TRACE(StreamsClient, Debug, "Got stream err %d on hb response for stream %s",
                 stream.status(), name);
      listener_->RunFullRediscovery(env, name, &lock);
      continue;
    }
    for (const fs::TopicSubscription &topic : stream.topics()) {
      // Entries are keyed by stream and topic, so topic "t" of stream "/s" is looked up as "/s:t".
      ListenerTopicEntry *entry = listener_->FindTopicEntry(name + ":" + topic.topic());
      if (entry == nullptr) continue;
      // An answer that repeats the update applied last (the server did not
      // hear its acknowledgement) is applied and acknowledged again.
      if (entry->pendingUpdate == nullptr || entry->pendingUpdate->assignSeq < topic.updateseq()) {
        entry->SetPendingUpdate(PendingUpdateOf(topic));
      }
      // Counts the table's use of the entry, which goes on to the subscription work item.
      ++entry->refCount;
      table[name].push_back(entry);
    }
  }
  listener_->EnqueueSubscriptionWorkItem(SubscriptionWorkItem::kTopicUpdates, &table);
  finish();
}

int ListenerImpl::InitJoinerHBWorkItem() {
  const std::string &stream = config().consumerDefaultStream();
  RpcBinding *binding = nullptr;
  int err = FindMetaServerId(stream, &binding);
  if (err != 0) return err;
  CachedStream *opened = nullptr;
  err = OpenStreamAndCache(stream, true, &opened);
  if (err != 0) return err;
  FennClient *client = opened->client();
  // An existing item is changed, not replaced, because its own Run calls this and goes on using
  // the item afterwards.
  if (joinerHBItem_ != nullptr) {
    if (joinerHBItem_->binding_ != binding || joinerHBItem_->client_ != client) {
      joinerHBItem_->binding_ = binding;
      joinerHBItem_->client_ = client;
      TESK_TRACE(StreamsClient, Info, "InitJoinerHBWorkItem: reinit of binding and fennclient");
    }
  } else {
    joinerHBItem_ = new JoinerHBWorkItem(this, binding, client);
  }
  CloseStream(opened, 0);
  return 0;
}

}  // namespace tesk
