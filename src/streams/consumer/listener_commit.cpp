// Commits and committed positions: local commits (no group) set the feed
// buffers' committed offsets; group commits write cursor rows under the
// assign-sequence condition, so that a consumer that lost a partition in a
// rebalance cannot overwrite its new owner's position.
#include <cstring>
#include <map>
#include <memory>

#include "fs/data/flush_queue.h"
#include "fs/inode/inode.h"
#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "rowfmt/document.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/feed_row.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/listener_topic_entry.h"
#include "streams/row_keys.h"
#include "streams/stream_load_time_values.h"
#include "streams/write_conditions.h"
#include "table/json/json_record.h"
#include "table/json/json_table_client.h"
#include "table/json/json_table_ops.h"
#include "table/scan/scanner.h"
#include "table/table_handle.h"
#include "table/table_open.h"

namespace tesk {

namespace {

// The cursor row of a group whose owner changed meanwhile: not written.
constexpr int kLostCondition = 1;
// A partition the consumer does not hold: nothing is committed for it.
constexpr int kNotHeld = kNoEntry;

std::string KeyText(std::string_view key) { return SliceForLog(key); }

// Allocates a new object, so a callback entry built under stateLock_ stays usable after the lock
// is dropped and the feed it came from is removed. The start offset of the original is not carried
// over.
TolvanTopicFeed *CopyOf(TolvanTopicFeed *partition) {
  auto *copy =
      new TolvanTopicFeed(partition->streamName(), partition->topicName(), partition->feedId());
  copy->InitShortNames();
  return copy;
}

void SetLong(Document *doc, const std::string &name, int64_t value) {
  doc->SetLong(name.data(), static_cast<uint32_t>(name.size()), value);
}

// A zero-terminated copy of `text` in the arena. Records keep pointers to
// their texts and are encoded after the row they were built from has moved
// (a short string's characters move with it).
uint8_t *ArenaText(Arena *arena, const std::string &text) {
  // One byte more than the text is taken for the terminator: "abc" occupies 4 bytes, while callers
  // pass the length 3 separately.
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  return copy;
}

// One partition's commit from the moment its row is built until its result is booked. It carries
// the reference on feed that the commit was given, and WriteCursors releases it after the result
// is stored.
struct CursorRow {
  FeedBuffer *feed;
  int64_t offset;
  bool hasMetadata;
  std::string metadata;
  std::string key;
};

// The writes for one stream. Index j means the same partition in rows, conditions, conditioned and
// records, so something has to be pushed to all four for a partition, even when it has no
// condition.
struct CursorBatch {
  // Keeps client_, table() and stream_ reachable until the batch is done, because the rows release
  // their own feed references one by one while the results are booked.
  FeedBuffer *holder = nullptr;  // one more reference: the batch's stream
  int32_t familyId = 0;
  std::vector<CursorRow> rows;
  std::vector<fs::FilterMsg> conditions;
  std::vector<bool> conditioned;
  std::vector<JsonRecord *> records;
};

}  // namespace

// The arguments of an asynchronous WriteCursors call, kept until a flusher thread runs it. The
// entries of feeds bring their references along, and a null entry still stands for a partition
// that is not held.
struct ListenerImpl::CommitJob {
  ListenerImpl *listener;
  std::vector<FeedBuffer *> feeds;
  std::vector<int64_t> offsets;
  std::vector<std::string> metadata;
  ListenerCommitCallback *callback;
};

// Without a callback the listener's default one is used. Its lock is taken before stateLock_,
// which the called methods take themselves, so code holding stateLock_ must not call this.
int ListenerImpl::CommitAll(void *env, bool synchronous, ListenerCommitCallback *callback) {
  if (callback == nullptr) {
    std::lock_guard<std::mutex> use(defaultCommitLock_);
    return partOfGroup() ? CommitAllGroup(env, synchronous, defaultCommitCallback_.get(), false)
                         : CommitAllLocal(env, defaultCommitCallback_.get(), false);
  }
  return partOfGroup() ? CommitAllGroup(env, synchronous, callback, false)
                       : CommitAllLocal(env, callback, false);
}

// Passes forClose as true and always commits synchronously, so the close learns the real result.
// For a group, a failed attempt leaves commitOnClose_ set and the close can try again.
int ListenerImpl::CommitAllForClose(void *env) {
  std::lock_guard<std::mutex> use(defaultCommitLock_);
  return partOfGroup() ? CommitAllGroup(env, true, defaultCommitCallback_.get(), true)
                       : CommitAllLocal(env, defaultCommitCallback_.get(), true);
}

// The offsets are stored exactly as given, while CommitAll derives them as the last read offset
// plus one. Both arrays need count entries; metadata may be null, meaning that none was supplied.
int ListenerImpl::Commit(void *env, TolvanTopicFeed *const *partitions, const int64_t *offsets,
                         const std::string *metadata, uint32_t count, bool synchronous,
                         ListenerCommitCallback *callback) {
  return partOfGroup()
             ? CommitGroup(env, partitions, offsets, metadata, count, synchronous, callback)
             : CommitLocal(env, partitions, offsets, metadata, count, callback);
}

int ListenerImpl::CommitAllLocal(void *env, ListenerCommitCallback *callback, bool forClose) {
  std::unique_lock<std::mutex> lock(stateLock_);
  // Remembered here because the flag is cleared below, yet the choice of delivered still depends
  // on it: a close's own commit counts as delivered although markedForClose_ is already set.
  const bool closing = commitOnClose_;
  int result = 0;
  std::vector<TolvanTopicFeed *> partitions;
  std::vector<int64_t> offsets;
  // After the close has begun one more commit is let through, the one commitOnClose_ permits.
  if (markedForClose_ && !commitOnClose_) {
    TESK_TRACE(StreamsClient, Debug, "Commit failed as ListenerImpl is marked for close");
    result = kInvalid;
  } else {
    for (auto &[partition, feed] : assignedFeeds_) {
      // Skips feeds that have read nothing and feeds whose position is already committed. With
      // lastReadOff_ 41 the first call commits 42; a second call finds 41 + 1 equal to 42 and
      // leaves the feed out of the callback too.
      if (feed->lastReadOff_ == FeedBuffer::kNoOffset ||
          feed->lastReadOff_ + 1 == feed->commitOff_) {
        continue;
      }
      // A committed offset names the next message to read, not the last one read.
      feed->commitOff_ = feed->lastReadOff_ + 1;
      if (callback != nullptr) {
        partitions.push_back(CopyOf(partition));
        offsets.push_back(feed->commitOff_);
      }
    }
    // Setting local offsets cannot fail, so the permission is used up here whatever forClose says.
    // WriteCursors has to be more careful, since its writes can fail.
    commitOnClose_ = false;
  }
  (void)forClose;
  const bool delivered = closing || !markedForClose_;
  // The callback is completed without stateLock_, so work done for it does not hold up the
  // fetchers or run into a lock this thread already holds.
  lock.unlock();
  if (callback != nullptr) {
    // A callback object can be used for more than one commit; entries of an earlier one are
    // dropped before the new lists move in.
    callback->ClearEntries();
    callback->feeds = std::move(partitions);
    callback->offsets = std::move(offsets);
    CompleteCommitCallback(env, callback, result, delivered);
  }
  return result;
}

// Commits are made one by one: a partition that is not held turns the result into kNotHeld, but
// the others in the same call still take effect. commitOnClose_ is not consulted, so a commit with
// explicit offsets is refused as soon as the close has begun.
int ListenerImpl::CommitLocal(void *env, TolvanTopicFeed *const *partitions,
                              const int64_t *offsets, const std::string *metadata,
                              uint32_t count, ListenerCommitCallback *callback) {
  std::unique_lock<std::mutex> lock(stateLock_);
  int result = 0;
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Debug, "Commit failed as ListenerImpl is marked for close");
    result = kInvalid;
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = assignedFeeds_.find(partitions[i]);
      if (it == assignedFeeds_.end()) {
        result = kNotHeld;
        continue;
      }
      FeedBuffer *feed = it->second;
      feed->commitOff_ = offsets[i];
      // With null metadata the text of an earlier commit stays in place; an empty string replaces
      // it and marks the feed as having none.
      if (metadata != nullptr) {
        feed->hasCommitMetadata_ = !metadata[i].empty();
        feed->commitMetadata_ = metadata[i];
      }
    }
  }
  const bool delivered = !markedForClose_;
  lock.unlock();
  if (callback != nullptr) CompleteCommitCallback(env, callback, result, delivered);
  return result;
}

// Collects the feeds whose position moved and leaves the writing to WriteCursors. The callback is
// completed once: here for a synchronous or refused commit, otherwise by RunAsyncCommit.
int ListenerImpl::CommitAllGroup(void *env, bool synchronous, ListenerCommitCallback *callback,
                                 bool forClose) {
  std::unique_lock<std::mutex> lock(stateLock_);
  // Read before WriteCursors runs, which may clear the flag.
  const bool closing = commitOnClose_;
  int result = 0;
  std::vector<TolvanTopicFeed *> partitions;
  std::vector<int64_t> recorded;
  if (markedForClose_ && !commitOnClose_) {
    TESK_TRACE(StreamsClient, Debug, "Commit failed as ListenerImpl is marked for close");
    result = kInvalid;
  } else {
    std::vector<FeedBuffer *> feeds;
    std::vector<int64_t> offsets;
    for (auto &[partition, feed] : assignedFeeds_) {
      if (feed->readOnly_ || feed->lastReadOff_ + 1 == feed->commitOff_) continue;
      int64_t offset = feed->lastReadOff_ + 1;
      // Nothing was read, but a start offset may have been set. It is already the next offset to
      // read, so it is committed without adding one: with a start of 500 and a committed 300, 500
      // is written.
      if (feed->lastReadOff_ == FeedBuffer::kNoOffset) {
        if (!feed->startOffsetValid || feed->startOffset_ == feed->commitOff_) continue;
        offset = feed->startOffset_;
      }
      // WriteCursors drops stateLock_ while it writes, and a rebalance may remove the feed
      // meanwhile. This reference keeps the buffer alive, and WriteCursors is the one to release
      // it.
      feed->AddRef();
      feeds.push_back(feed);
      offsets.push_back(offset);
      // An asynchronous commit gets its entries in RunAsyncCommit, from the feeds the job carries.
      if (callback != nullptr && synchronous) {
        partitions.push_back(CopyOf(partition));
        recorded.push_back(offset);
      }
    }
    result = WriteCursors(env, std::move(feeds), std::move(offsets), {}, synchronous, callback,
                          forClose, &lock);
  }
  // markedForClose_ is read again after the write, because a close may have started while
  // WriteCursors had let the lock go.
  const bool delivered = closing || !markedForClose_;
  lock.unlock();
  // An asynchronous commit returns nonzero only if it was refused before a job was submitted. No
  // job will then complete the callback, so it has to happen here.
  if (callback != nullptr && (synchronous || result != 0)) {
    callback->ClearEntries();
    callback->feeds = std::move(partitions);
    callback->offsets = std::move(recorded);
    CompleteCommitCallback(env, callback, result, delivered);
  }
  return result;
}

// Looks up the named partitions and hands them to WriteCursors with the caller's offsets. Unlike
// CommitAllGroup it does not skip positions that are already committed.
int ListenerImpl::CommitGroup(void *env, TolvanTopicFeed *const *partitions,
                              const int64_t *offsets, const std::string *metadata,
                              uint32_t count, bool synchronous, ListenerCommitCallback *callback) {
  std::unique_lock<std::mutex> lock(stateLock_);
  int result = 0;
  if (markedForClose_) {
    TESK_TRACE(StreamsClient, Debug, "Commit failed as ListenerImpl is marked for close");
    result = kInvalid;
  } else {
    std::vector<FeedBuffer *> feeds;
    for (uint32_t i = 0; i < count; ++i) {
      auto it = assignedFeeds_.find(partitions[i]);
      // A partition that is not held is kept as a null entry, so that index i still matches
      // offsets and metadata. WriteCursors passes over it and reports kNotHeld once the others are
      // written.
      FeedBuffer *feed = it != assignedFeeds_.end() ? it->second : nullptr;
      if (feed != nullptr) feed->AddRef();
      feeds.push_back(feed);
    }
    std::vector<std::string> texts;
    if (metadata != nullptr) texts.assign(metadata, metadata + count);
    result = WriteCursors(env, std::move(feeds), std::vector<int64_t>(offsets, offsets + count),
                          std::move(texts), synchronous, callback, false, &lock);
  }
  const bool delivered = !markedForClose_;
  lock.unlock();
  if (callback != nullptr && (synchronous || result != 0)) {
    CompleteCommitCallback(env, callback, result, delivered);
  }
  return result;
}

// Called with stateLock_ held through lock, and returns with it held, but lets it go during the
// server calls. It takes over one reference for each non-null feed and releases it on the refusal
// path, for skipped feeds and after the result is booked. Rows are built under the lock, written
// per stream without it, and booked under it again. A write error takes precedence over kNotHeld
// in the result.
int ListenerImpl::WriteCursors(void *env, std::vector<FeedBuffer *> feeds,
                               std::vector<int64_t> offsets, std::vector<std::string> metadata,
                               bool synchronous, ListenerCommitCallback *callback, bool forClose,
                               std::unique_lock<std::mutex> *lock) {
  (void)env;
  // The callers checked this already, but an asynchronous job arrives here later, when a close may
  // have begun after it was submitted. The references still have to be given back.
  if (markedForClose_ && !commitOnClose_) {
    for (FeedBuffer *feed : feeds) {
      if (feed != nullptr) feed->Release();
    }
    return kInvalid;
  }
  // The close's own commit keeps its permission until it succeeded; any
  // other commit after the close began uses it up.
  if (!forClose) commitOnClose_ = false;
  // The job calls this method again with synchronous set, so it does not submit itself a second
  // time.
  if (!synchronous) {
    auto *job = new CommitJob{this, std::move(feeds), std::move(offsets), std::move(metadata),
                              callback};
    // Counted under stateLock_ before the job can run. RunAsyncCommit needs the same lock to count
    // down, so the number cannot drop below the jobs still outstanding.
    ++commitsInFlight_;
    AsyncReqBuffer *request = FlushQueue::Instance().SubmitAsyncRequest(AsyncCommitJob, job);
    // Nobody waits on this request, so the handle is given up at once.
    request->Release();
    return 0;
  }
  const auto &v = StreamVocabulary();
  Arena arena(TagTolvan);
  // Grouped by stream name, because one write call goes to one table: five partitions spread over
  // two streams make two calls.
  std::map<std::string, CursorBatch> batches;
  bool notHeld = false;
  for (size_t i = 0; i < feeds.size(); ++i) {
    FeedBuffer *feed = feeds[i];
    if (feed == nullptr) {
      notHeld = true;
      continue;
    }
    // A read-only feed is passed over without an error, also when the caller named it explicitly.
    if (feed->readOnly_) {
      feed->Release();
      continue;
    }
    CursorBatch &batch = batches[feed->topicFeed_->streamName()];
    if (batch.holder == nullptr) {
      batch.holder = feed;
      feed->AddRef();
      feed->table()->info().GetColumnFamilyId(feed->client_, v.cursorfamily().c_str(),
                                              &batch.familyId);
    }
    const ListenerTopicEntry *entry = feed->topicEntry_;
    StreamRowKey key;
    if (!MakeCursorRowKey(nullptr, feed->topicFeed_->topicName(),
                          static_cast<uint32_t>(entry->topicUniq), feed->topicFeed_->feedId(),
                          config().groupId(), &key)) {
      feed->Release();
      continue;
    }
    // The key is copied into a string because FreeStreamRowKey below gives up its memory. Having
    // metadata is decided by whether a list was supplied, so an empty text from the caller is
    // still written as a field.
    CursorRow row{feed, offsets[i], i < metadata.size(), i < metadata.size() ? metadata[i] : "",
                  std::string(key.view())};
    FreeStreamRowKey(nullptr, &key);
    // Partitions set through partitionsAssigned_ are written without a condition; the others must
    // still belong to this consumer.
    const bool conditioned = !partitionsAssigned_;
    if (conditioned) {
      // Compares the sequence in the stored row with the one this consumer was assigned under.
      // With updateSeqNum 5, a row holding 5 or less is overwritten, while a row holding 7 belongs
      // to a later assignment and is left alone.
      fs::FilterMsg condition = MakeFieldConditionFilter(
          fs::LESS_OR_EQUAL, batch.familyId, v.cursorpath127(), entry->updateSeqNum, &arena);
      // With no committed offset known the row may not exist yet, and there would be no sequence
      // to compare. The second branch lets the group's first commit create it.
      if (feed->commitOff_ == FeedBuffer::kNoOffset) {
        condition = MakeOrFilterList(condition, MakeRowAbsentFilter(false));
      }
      batch.conditions.push_back(std::move(condition));
    } else {
      // An empty filter keeps the indexes aligned; conditioned tells the encoding step to pass
      // null in its place.
      batch.conditions.emplace_back();
    }
    batch.conditioned.push_back(conditioned);
    // Cursor, record and texts live in the arena declared at the top, which outlasts the encoding
    // of all batches.
    Document *cursor = Document::New(&arena, false, false);
    SetLong(cursor, v.cursorfield121(), row.offset);
    SetLong(cursor, v.cursorfield122(), feed->lastReadTime_);
    // Stores the assign sequence along with the offset, so the row shows under which assignment it
    // was last written.
    SetLong(cursor, v.cursorfield128(), entry->updateSeqNum);
    if (row.hasMetadata) {
      const std::string &md = v.cursorfield123();
      cursor->SetString(md.data(), static_cast<uint32_t>(md.size()),
                        DocBytes{ArenaText(&arena, row.metadata),
                                 static_cast<uint32_t>(row.metadata.size())});
    }
    JsonRecord *record =
        JsonRecord::New(&arena, ArenaText(&arena, row.key), row.key.size(), true);
    const std::string &family = v.cursorfamily();
    record->document->SetMap(family.data(), static_cast<uint32_t>(family.size()), cursor);
    batch.records.push_back(record);
    TESK_TRACE(StreamsClient, Info, "Committing offset for %s as %ld lastReadOff %ld commitOff %ld",
               KeyText(row.key), static_cast<long>(entry->updateSeqNum),
               static_cast<long>(feed->lastReadOff_), static_cast<long>(row.offset));
    // row is moved from here on, so what needs its key or metadata has to come before this line.
    batch.rows.push_back(std::move(row));
  }
  // From here until a batch is booked other threads may fetch, commit or remove feeds. The
  // references held by the rows and holders are what keeps the buffers valid.
  lock->unlock();
  int firstError = 0;
  for (auto &[stream, batch] : batches) {
    FeedBuffer *holder = batch.holder;
    std::vector<const google::protobuf::MessageLite *> conditions;
    for (size_t i = 0; i < batch.conditions.size(); ++i) {
      // Addresses are taken only now that the vector no longer grows; taken while it was being
      // filled, they could have been left dangling by a reallocation.
      conditions.push_back(batch.conditioned[i] ? &batch.conditions[i] : nullptr);
    }
    // An error in one of the three steps skips the ones after it and becomes the result of all
    // rows of this batch. The other batches are still tried.
    int err = SetCallerIdentity(holder->client_);
    std::unique_ptr<JsonTableClient> table;
    if (err == 0) err = JsonTableClient::Open(holder->client_, holder->table(), &table);
    int32_t *codes = nullptr;
    uint8_t *applied = nullptr;
    if (err == 0) {
      err = EncodeJsonRecords(table.get(), table.get(), &arena, conditions.data(),
                              batch.records.data(), static_cast<int>(batch.records.size()),
                              &codes, &applied, false);
    }
    lock->lock();
    for (size_t j = 0; j < batch.rows.size(); ++j) {
      CursorRow &row = batch.rows[j];
      // An error of the whole call wins over the codes of single rows. Without one, codes[j]
      // decides, and a missing array means that no row reported an error.
      int rowError = err != 0 ? err : (codes != nullptr ? codes[j] : 0);
      // A refused condition is not an error code: codes[j] is 0 and applied[j] is 0. Checking only
      // the code would record an offset that was not written.
      if (rowError == 0 && batch.conditioned[j] && (applied == nullptr || applied[j] == 0)) {
        const PlainFid &fid = holder->stream_->inode->primaryFid();
        TESK_TRACE(StreamsClient, Error,
                   "Cursor updates failed due to checkAndPut condition for key %s on fid "
                   "%llu.%llu.%llu assignSeq %ld prevCommitOffset %ld curCommitOff %ld",
                   KeyText(row.key), static_cast<unsigned long long>(fid.cid),
                   static_cast<unsigned long long>(fid.cinum),
                   static_cast<unsigned long long>(fid.uniq),
                   static_cast<long>(row.feed->topicEntry_->updateSeqNum),
                   static_cast<long>(row.feed->commitOff_), static_cast<long>(row.offset));
        rowError = kLostCondition;
      }
      if (rowError == 0) {
        // The feed's position changes only after the server took the row, so a failed commit is
        // attempted again by the next CommitAll, which compares against commitOff_.
        row.feed->commitOff_ = row.offset;
        // GetStartPosition compares this count before and after its read of the cursor to notice a
        // commit made in between.
        ++row.feed->commits_;
        row.feed->hasCommitMetadata_ = row.hasMetadata;
        row.feed->commitMetadata_ = row.metadata;
      } else if (firstError == 0) {
        firstError = rowError;
      }
      row.feed->Release();
    }
    if (err != 0) {
      TESK_TRACE(StreamsClient, Error, "Cursor updates failed with err %d", err);
    }
    // Given up only after the loop, because the condition trace above still reads the stream
    // through it.
    holder->Release();
    lock->unlock();
  }
  // The callers read markedForClose_ next and then unlock, so the lock has to be held again on
  // return.
  lock->lock();
  // Only a failed write keeps the permission for another try. A partition that is not held does
  // not count as one here.
  if (forClose && firstError == 0) commitOnClose_ = false;
  return firstError != 0 ? firstError : notHeld ? kNotHeld : 0;
}

// Entry point on the flusher thread. The job is deleted after RunAsyncCommit returns, since the
// callback and offsets are read from it until then.
void ListenerImpl::AsyncCommitJob(void *env, void *data, int32_t) {
  auto *job = static_cast<CommitJob *>(data);
  job->listener->RunAsyncCommit(env, job);
  delete job;
}

void ListenerImpl::RunAsyncCommit(void *env, CommitJob *job) {
  ListenerCommitCallback *callback = job->callback;
  std::unique_lock<std::mutex> lock(stateLock_);
  // Entries the callback already has are left alone. Otherwise they are built before the write,
  // because WriteCursors takes the job's feeds and releases them.
  if (callback != nullptr && !callback->HasEntries()) {
    for (size_t i = 0; i < job->feeds.size(); ++i) {
      if (job->feeds[i] == nullptr) continue;
      callback->feeds.push_back(CopyOf(job->feeds[i]->topicFeed_));
      callback->offsets.push_back(job->offsets[i]);
    }
  }
  // Synchronous this time, with a null callback, because the result is delivered below once the
  // lock is free.
  const int result = WriteCursors(env, std::move(job->feeds), std::move(job->offsets),
                                  std::move(job->metadata), true, nullptr, false, &lock);
  const bool delivered = !markedForClose_;
  // Lowered under the lock after the results are booked, so a thread woken by commitCond_ sees the
  // committed offsets in place. Only the last outstanding job wakes the waiters.
  if (--commitsInFlight_ == 0) commitCond_.notify_all();
  lock.unlock();
  CompleteCommitCallback(env, callback, result, delivered);
}

// Asks the server whether the topic and feed exist and gets the topicUniq that cursor keys are
// built with. A deleted topic gives kNoEntry, an existing topic without this feed id kInvalid; in
// both cases topicUniq stays 0.
int ListenerImpl::CheckTopicFeed(TolvanTopicFeed *partition, int32_t *topicUniq) {
  *topicUniq = 0;
  CachedStream *stream = nullptr;
  int result = OpenStreamAndCache(partition->streamName(), true, &stream);
  if (result != 0) return result;
  StreamRowKey key = MakeTopicMetaRowKey(nullptr, partition->topicName(), false);
  std::vector<fs::TolvanTopicMetaEntry> entries;
  std::vector<int> errors;
  result = GetTopicMetaEntry(stream, true, {std::string(key.view())}, false, &entries, &errors);
  FreeStreamRowKey(nullptr, &key);
  // One key was asked for, so the answer is at index 0. It is looked at only if the call as a
  // whole succeeded.
  if (result == 0) result = errors[0];
  if (result == 0) {
    const fs::TolvanTopicMetaEntry &meta = entries[0];
    bool hasFeed = false;
    for (int32_t id : meta.feedids()) hasFeed = hasFeed || id == partition->feedId();
    if (meta.isdeleted()) {
      TESK_TRACE(StreamsClient, Debug, "Stream %s topic %s is deleted", partition->streamName(),
                 partition->topicName());
      result = kNoEntry;
    } else if (!hasFeed) {
      TESK_TRACE(StreamsClient, Debug, "Stream %s topic %s does not have feed with id %d",
                 partition->streamName(), partition->topicName(), partition->feedId());
      result = kInvalid;
    } else {
      *topicUniq = meta.topicuniq();
    }
  }
  // Balances OpenStreamAndCache on all paths after the open, and is told the result.
  CloseStream(stream, result);
  return result;
}

// Answers from the held feed if it has a committed offset. Otherwise it checks the topic and reads
// the cursor, which covers partitions this consumer does not hold.
int ListenerImpl::QueryCommitted(TolvanTopicFeed *partition, int64_t *offset,
                                 std::string *metadata, bool *hasMetadata) {
  if (hasMetadata != nullptr) *hasMetadata = false;
  {
    // The scope ends the lock before the server calls below. FetchCursor may take the same lock
    // itself, so holding on to it would deadlock.
    std::lock_guard<std::mutex> lock(stateLock_);
    auto it = assignedFeeds_.find(partition);
    if (it != assignedFeeds_.end() && it->second->commitOff_ != FeedBuffer::kNoOffset) {
      *offset = it->second->commitOff_;
      TESK_TRACE(StreamsClient, Debug, "QueryCommitted: topic %s:%s found committed offset %lld",
                 partition->streamName(), partition->topicName(),
                 static_cast<long long>(*offset));
      if (metadata != nullptr) *metadata = it->second->commitMetadata_;
      if (hasMetadata != nullptr) *hasMetadata = it->second->hasCommitMetadata_;
      return 0;
    }
  }
  int32_t uniq = 0;
  const int result = CheckTopicFeed(partition, &uniq);
  if (result != 0) return result;
  return FetchCursor(partition, uniq, offset, metadata, hasMetadata);
}

// Must be called without stateLock_, which the path for consumers without a group takes. For a
// group it reads the cursor row from the server and does not touch the feed; GetStartPosition
// stores the result.
int ListenerImpl::FetchCursor(TolvanTopicFeed *partition, int32_t topicUniq, int64_t *offset,
                              std::string *metadata, bool *hasMetadata) {
  *offset = 0;
  if (hasMetadata != nullptr) *hasMetadata = false;
  TESK_TRACE(StreamsClient, Debug, "---- FetchCursor entry ---");
  if (!partOfGroup()) {
    std::lock_guard<std::mutex> lock(stateLock_);
    auto it = assignedFeeds_.find(partition);
    if (it == assignedFeeds_.end()) return kNoEntry;
    // Held but never committed is told apart from not held at all, which gives kNoEntry.
    if (it->second->commitOff_ == FeedBuffer::kNoOffset) return kNoMessage;
    *offset = it->second->commitOff_;
    if (metadata != nullptr) *metadata = it->second->commitMetadata_;
    if (hasMetadata != nullptr) *hasMetadata = it->second->hasCommitMetadata_;
    return 0;
  }
  const auto &v = StreamVocabulary();
  StreamRowKey made;
  if (!MakeCursorRowKey(nullptr, partition->topicName(), static_cast<uint32_t>(topicUniq),
                        partition->feedId(), config().groupId(), &made)) {
    return kInvalid;
  }
  const std::string key(made.view());
  FreeStreamRowKey(nullptr, &made);
  CachedStream *stream = nullptr;
  int result = OpenStreamAndCache(partition->streamName(), true, &stream);
  if (result != 0) return result;
  Arena arena(TagTolvan);
  result = SetCallerIdentity(stream->client());
  std::unique_ptr<JsonTableClient> table;
  if (result == 0) result = JsonTableClient::Open(stream->client(), TableOf(stream->inode), &table);
  int32_t *codes = nullptr;
  JsonRecord *record = nullptr;
  if (result == 0) {
    const KeyBytes keyBytes{reinterpret_cast<const uint8_t *>(key.data()), key.size()};
    const KeyBytes path{reinterpret_cast<const uint8_t *>(v.cursorfamily().data()),
                        v.cursorfamily().size()};
    // Reads one row and only its cursor family. As with the writes, the call as a whole can fail,
    // or the single row can through codes[0].
    result = JsonGetRecords(table.get(), table.get(), &arena, &keyBytes, 1, &path, 1, &codes,
                            &record, false);
    if (result != 0) {
      TESK_TRACE(StreamsClient, Error, "GET operation on stream %s failed with err %s (%lld)",
                 partition->streamName(), ApiCommonErrorString(result),
                 static_cast<long long>(result));
    } else if (codes != nullptr && codes[0] != 0) {
      result = codes[0];
      TESK_TRACE(StreamsClient, Error, "GET operation for topic %s failed with err %s (%lld)",
                 KeyText(key), ApiCommonErrorString(result), static_cast<long long>(result));
    }
  }
  if (result == 0) {
    DocValue *cursors =
        record != nullptr && record->document != nullptr
            ? record->document->FindValue(v.cursorfamily().data(),
                                          static_cast<uint32_t>(v.cursorfamily().size()))
            : nullptr;
    Document *map = cursors != nullptr && cursors->GetType() == TYPE_MAP ? cursors->GetDocument()
                                                                          : nullptr;
    if (map == nullptr) {
      TESK_TRACE(StreamsClient, Debug, "GET cursor for key %s returned empty rec", KeyText(key));
      // No record means the group has not committed here, an ordinary outcome. A record without a
      // usable cursor map is reported as kInvalid instead.
      result = record == nullptr ? kNoMessage : kInvalid;
    } else {
      const std::string &c = v.cursorfield121();
      // The offset is required, the metadata is not: a row without it still succeeds and leaves
      // *metadata as it was.
      if (map->GetLong(c.data(), static_cast<uint32_t>(c.size()), offset) != 0) {
        result = kInvalid;
      } else if (metadata != nullptr) {
        const std::string &md = v.cursorfield123();
        DocBytes *text = map->GetString(md.data(), static_cast<uint32_t>(md.size()));
        if (text != nullptr) {
          metadata->assign(reinterpret_cast<const char *>(text->data), text->length);
          if (hasMetadata != nullptr) *hasMetadata = true;
        }
      }
    }
  }
  TESK_TRACE(StreamsClient, Debug, "FetchCursor exit. err %d. offset %ld", result,
             static_cast<long>(*offset));
  CloseStream(stream, result);
  return result;
}

// Finds where a feed without a position begins: the group's cursor first, then the reset policy.
// Entered and left with the lock held, though it is dropped while the cursor is read.
int ListenerImpl::GetStartPosition(FeedBuffer *feed, int64_t *offset,
                                   std::unique_lock<std::mutex> *lock) {
  *offset = 0;
  if (partOfGroup()) {
    const int32_t uniq = feed->topicEntry_->topicUniq;
    feed->AddRef();
    TolvanTopicFeed *partition = feed->topicFeed_;
    // Taken before the lock goes. If the count is 3 here and 4 afterwards, a commit was booked
    // during the read and its offset is used instead of the fetched one.
    const uint64_t commitsBefore = feed->commits_;
    lock->unlock();
    int64_t cursor = 0;
    std::string metadata;
    bool hasMetadata = false;
    const int r = FetchCursor(partition, uniq, &cursor, &metadata, &hasMetadata);
    lock->lock();
    // The feed was removed while the lock was free, so its new position no longer matters to this
    // consumer.
    if (!feed->attached_) {
      feed->Release();
      return kInvalid;
    }
    // Can go before the reads below: the feed is still attached and the lock is held, and
    // RemoveFeed clears attached_ before it gives up the map's own reference.
    feed->Release();
    // A commit made while the cursor was read is newer than what the read
    // brought back.
    if (feed->commits_ != commitsBefore) {
      *offset = feed->commitOff_;
      return 0;
    }
    // Not only a missing cursor but also a failed read falls through to the reset policy below.
    if (r == 0) {
      feed->commitOff_ = cursor;
      feed->commitMetadata_ = metadata;
      feed->hasCommitMetadata_ = hasMetadata;
      *offset = cursor;
      return 0;
    }
  }
  const int32_t reset = config().autoOffsetReset();
  // A start offset of -1 means none is known, and the position then stays 0.
  if (reset == TolvanConfig::kResetLatest && feed->topicFeed_->startOffset() != -1) {
    *offset = feed->topicFeed_->startOffset();
  }
  // With kResetNone a missing cursor is an error for the caller; the other settings begin at
  // *offset.
  return reset == TolvanConfig::kResetNone ? kNoEntry : 0;
}

// Prefers the feed's own next offset, then the committed one, then the start offset when the
// policy is kResetLatest. Only a partition that is not held makes it fail.
int ListenerImpl::QueryPosition(TolvanTopicFeed *partition, int64_t *position) {
  *position = 0;
  std::unique_lock<std::mutex> lock(stateLock_);
  auto it = assignedFeeds_.find(partition);
  if (it == assignedFeeds_.end()) {
    TESK_TRACE(StreamsClient, Error, "Positioned queried for a unsubscribed feed");
    return kNoEntry;
  }
  FeedBuffer *feed = it->second;
  // GetNextSeqNum receives the lock and may let it go, so the feed is pinned across the call.
  feed->AddRef();
  const bool unknown = feed->GetNextSeqNum(position, &lock);
  // Copied while the feed is still referenced, since it may be gone once the lock is released.
  const int64_t hint = feed->topicFeed_->startOffset();
  feed->Release();
  // QueryCommitted locks stateLock_ itself, so it has to be free by then.
  lock.unlock();
  if (!unknown) {
    TESK_TRACE(StreamsClient, Debug, "QueryPosition: topic %s:%s (valid_start) offset %lld",
               partition->streamName(), partition->topicName(), static_cast<long long>(*position));
    return 0;
  }
  int64_t committed = 0;
  if (QueryCommitted(partition, &committed, nullptr, nullptr) != 0) {
    if (config().autoOffsetReset() == TolvanConfig::kResetLatest && hint != -1) {
      *position = hint;
      TESK_TRACE(StreamsClient, Debug, "QueryPosition: topic %s:%s (latest) offset %lld",
                 partition->streamName(), partition->topicName(),
                 static_cast<long long>(*position));
    } else {
      TESK_TRACE(StreamsClient, Debug, "QueryPosition: topic %s:%s (invalid_start) offset %lld",
                 partition->streamName(), partition->topicName(),
                 static_cast<long long>(*position));
    }
    return 0;
  }
  // A committed offset only moves the position forward: 0 with 42 committed gives 42, while 50
  // with 42 committed stays 50.
  if (*position >= committed) return 0;
  *position = committed;
  TESK_TRACE(StreamsClient, Debug, "QueryPosition: topic %s:%s (committed) offset %lld",
             partition->streamName(), partition->topicName(), static_cast<long long>(*position));
  return 0;
}

// Scans forward from startOffset_ for the first message that still exists. The lock is held on
// entry and on return but dropped around server calls, so the caller must keep the feed
// referenced.
int ListenerImpl::GetFirstUnexpiredRecordOffset(FeedBuffer *feed, int64_t *offset,
                                                std::unique_lock<std::mutex> *lock) {
  const int64_t perRow = StreamVocabulary().scanlookback();
  const int64_t wanted = feed->startOffset_;
  // A row is keyed by its first message and may contain the wanted offset further in, so the scan
  // starts up to perRow - 1 offsets earlier. If perRow is 64, a wanted 1000 starts at 937, and a
  // wanted 10 starts at 0.
  const int64_t from = wanted < perRow ? 0 : wanted - perRow + 1;
  TolvanTopicFeed *partition = feed->topicFeed_;
  const uint32_t uniq = static_cast<uint32_t>(feed->topicEntry_->topicUniq);
  StreamRowKey start, stop;
  if (!MakeFeedRowKey(nullptr, partition->topicName(), partition->feedId(), uniq, from, false,
                      &start) ||
      !MakeFeedRowKeyDefaultSeq(nullptr, partition->topicName(), partition->feedId(), uniq,
                                &stop)) {
    FreeStreamRowKey(nullptr, &start);
    return kInvalid;
  }
  TESK_TRACE(StreamsClient, Debug,
             "getFirstUnexpiredRecordOffset: find first non-ttl row; scan using start seq: %lld, "
             "key %s",
             static_cast<long long>(from), KeyText(start.view()));
  Scanner scanner;
  const fs::RowConstraint noConstraint;
  int result = scanner.Init(feed->client_, feed->table(),
                            reinterpret_cast<const uint8_t *>(start.data), start.length,
                            reinterpret_cast<const uint8_t *>(stop.data), stop.length,
                            noConstraint, false, false, false);
  FreeStreamRowKey(nullptr, &start);
  FreeStreamRowKey(nullptr, &stop);
  if (result != 0) {
    TESK_TRACE(StreamsClient, Error,
               "getFirstUnexpiredRecordOffset: Count not init scanner, error %d", result);
    return result;
  }
  scanner.SetClientIdHash(config().clientIdHash());
  auto arena = std::make_unique<Arena>(TagTolvan);
  bool found = false;
  for (int64_t rows = 1; !found; ++rows) {
    ScannedRow row;
    int32_t returned = 0;
    lock->unlock();
    SetThreadUser(feed->client_);
    // Rows are fetched singly because the search usually ends after a few. The lock is free
    // meanwhile, as this may wait for a server.
    result = scanner.Next(1, &row, &returned);
    lock->lock();
    if (result != 0) {
      TESK_TRACE(StreamsClient, Error,
                 "getFirstUnexpiredRecordOffset: Scanner failed to get a row with error %d",
                 result);
      break;
    }
    // Nothing is left at or after the start key, so the position comes from the feed's last
    // offset. With 100 wanted, a last offset of 80 gives 100 and a last offset of 150 gives 151,
    // the next one to be written.
    if (returned == 0) {
      TESK_TRACE(StreamsClient, Debug,
                 "getFirstUnexpiredRecordOffset: Scanner returned NO rows, call endOffset");
      int64_t last = 0;
      lock->unlock();
      result = GetFeedStat(partition, static_cast<int32_t>(uniq), &last);
      lock->lock();
      if (result != 0) {
        TESK_TRACE(StreamsClient, Error,
                   "getFirstUnexpiredRecordOffset: FindLastSeqNum errored %d", result);
        break;
      }
      *offset = last < wanted ? wanted : last + 1;
      TESK_TRACE(StreamsClient, Debug,
                 "getFirstUnexpiredRecordOffset: last seq: %lld cachedStartOff %lld offset %lld",
                 static_cast<long long>(last), static_cast<long long>(wanted),
                 static_cast<long long>(*offset));
      break;
    }
    TESK_TRACE(StreamsClient, Debug, "getFirstUnexpiredRecordOffset: DecodeScannedRow numRows: %d",
               static_cast<int>(rows));
    // The search is decided on rows that decode: one that does not is
    // passed over.
    if (DecodeFeedRowMessages(feed->table(), arena.get(), &row) == 0) {
      const auto *decoded = static_cast<const DecodedFeedRow *>(row.decoded);
      for (uint32_t i = 0; i < decoded->messageCount && !found; ++i) {
        // Offsets need not be consecutive within a row: a first offset of 1000, index 3 and an
        // adjustment of 2 give 1005. The sum is unsigned, so an overflow wraps instead of being
        // undefined.
        const int64_t at = static_cast<int64_t>(static_cast<uint64_t>(decoded->firstOffset) + i +
                                                static_cast<uint64_t>(decoded->offsetAdjust[i]));
        if (at >= wanted) {
          *offset = at;
          found = true;
          TESK_TRACE(StreamsClient, Debug,
                     "getFirstUnexpiredRecordOffset: decoded the message offset: %lld",
                     static_cast<long long>(at));
        } else {
          TESK_TRACE(StreamsClient, Debug,
                     "getFirstUnexpiredRecordOffset: skipping seq %lld < %lld",
                     static_cast<long long>(at), static_cast<long long>(wanted));
        }
      }
    }
    if (found) break;
    // Earlier rows are no longer needed once they have been searched, so after perRow rows the
    // decoded data is dropped instead of piling up.
    if (rows > perRow) {
      arena->Release();
      arena = std::make_unique<Arena>(TagTolvan);
    }
    // Bounds the time spent here: with a perRow of 64 the search stops after row 321 and returns
    // kAgain, leaving *offset untouched.
    if (rows > 5 * perRow) {
      TESK_TRACE(StreamsClient, Error,
                 "getFirstUnexpiredRecordOffset: consumed 64 * 5 rows, seq not found");
      result = kAgain;
      break;
    }
    TESK_TRACE(StreamsClient, Debug, "getFirstUnexpiredRecordOffset: Scanning another row");
  }
  // Closing is done without the lock, like the other scanner calls, and the lock is taken back for
  // the caller.
  lock->unlock();
  scanner.Close();
  lock->lock();
  arena->Release();
  return result;
}

}  // namespace tesk
