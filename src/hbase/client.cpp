#include "hbase/client.h"

#include <cstring>
#include <vector>

#include "hbase/connection.h"
#include "platform/check.h"
#include "platform/client_thread_pools.h"
#include "platform/trace.h"
#include "table/c/c_column_family.h"
#include "table/c/c_get.h"

namespace tesk {

namespace {

constexpr size_t kMaxPreparedTables = 64;

std::string FamilyName(const TeskCColumnFamily *family) {
  const KeyBytes name = family->GetName();
  return std::string(reinterpret_cast<const char *>(name.data), name.length);
}

}  // namespace

TeskDBClientHandle::TeskDBClientHandle(TeskDBConnectionHandle *c)
    : TeskDBHandle(kClientHandle), connection(c), alive(c->alive) {}

TeskDBClientHandle::~TeskDBClientHandle() { ReleasePrepared(); }

void TeskDBClientHandle::ReleasePrepared() {
  std::map<std::string, PreparedTable> held;
  {
    std::lock_guard<std::mutex> lock(preparedMutex_);
    held.swap(prepared_);
  }
  // The connection's cache went with the connection.
  if (!alive->load()) return;
  for (auto &item : held) connection->ReleaseTableInode(item.second.entry);
}

void TeskDBClientHandle::CountSubmission(TeskDBOpHandle *op, bool counted) {
  std::lock_guard<std::mutex> lock(mutex);
  if (counted) {
    op->sequence = NextOpSequence();
    op->OnSubmit();
    ++totalEnqueuedMutations;
    TESK_CHECK(totalEnqueuedMutations != 0);
  }
  ++outstandingOps;
}

bool TeskDBClientHandle::TakePrepared(const std::string &name, TeskCRowConstraint **lists,
                                      int count, TableInodeEntry **entry) {
  TableInodeEntry *stale = nullptr;
  {
    std::lock_guard<std::mutex> lock(preparedMutex_);
    auto it = prepared_.find(name);
    if (it == prepared_.end()) return false;
    if (connection->RetainIfCurrent(it->second.entry)) {
      if (ResolveKnownFamilies(it->second, lists, count)) {
        *entry = it->second.entry;
        return true;
      }
      // A family not named before: the caller resolves them all again.
      stale = it->second.entry;
    } else {
      stale = it->second.entry;
      prepared_.erase(it);
    }
  }
  connection->ReleaseTableInode(stale);
  return false;
}

bool TeskDBClientHandle::ResolveKnownFamilies(const PreparedTable &table,
                                              TeskCRowConstraint **lists, int count) {
  for (int i = 0; i < count; ++i) {
    if (lists[i] == nullptr) continue;
    for (TeskCColumnFamily *family : lists[i]->families) {
      const KeyBytes wanted = family->GetName();
      family->id = 0;
      for (const auto &known : table.familyIds) {
        if (known.first.size() == wanted.length &&
            std::memcmp(known.first.data(), wanted.data, wanted.length) == 0) {
          family->id = known.second;
          break;
        }
      }
      if (family->id == 0) return false;
    }
  }
  return true;
}

void TeskDBClientHandle::KeepPrepared(const std::string &name, TableInodeEntry *entry,
                                      TeskCRowConstraint **lists, int count) {
  TableInodeEntry *replaced = nullptr, *dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(preparedMutex_);
    // A client working through many tables keeps only the last few open.
    if (prepared_.size() >= kMaxPreparedTables && prepared_.count(name) == 0) {
      dropped = prepared_.begin()->second.entry;
      prepared_.erase(prepared_.begin());
    }
    PreparedTable &kept = prepared_[name];
    if (kept.entry != entry) {
      connection->RetainTableInode(entry);
      replaced = kept.entry;
      kept.entry = entry;
      kept.familyIds.clear();
    }
    for (int i = 0; i < count; ++i) {
      if (lists[i] == nullptr) continue;
      for (const TeskCColumnFamily *family : lists[i]->families) {
        const std::string text = FamilyName(family);
        bool known = false;
        for (const auto &item : kept.familyIds) known = known || item.first == text;
        if (!known) kept.familyIds.emplace_back(text, family->id);
      }
    }
  }
  for (TableInodeEntry *gone : {replaced, dropped}) {
    if (gone != nullptr) connection->ReleaseTableInode(gone);
  }
}

bool TeskDBClientHandle::SubmitOp(TeskDBOpHandle *op, bool counted) {
  // Counted before the pool may run it; the pool is offered the operation
  // without the client's mutex, which its workers take too.
  CountSubmission(op, counted);
  if (ThreadPoolSubmit(op, true)) return true;
  // Refused: uncounted again, and a flush or destroy asked meanwhile no
  // longer waits for it.
  std::vector<PendingClientRequest> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --outstandingOps;
    if (counted) --totalEnqueuedMutations;
    ready = TakeReady(counted, op->sequence, &PendingClientRequest::enqueuedAhead);
  }
  for (const PendingClientRequest &request : ready) RunRequest(request);
  return false;
}

std::vector<PendingClientRequest> TeskDBClientHandle::TakeReady(
    bool counted, int64_t opSequence, int64_t PendingClientRequest::*ahead) {
  std::vector<PendingClientRequest> ready;
  for (auto it = pending.begin(); it != pending.end();) {
    if (counted && static_cast<uint64_t>(it->sequence) > static_cast<uint64_t>(opSequence) &&
        (*it).*ahead > 0) {
      --((*it).*ahead);
    }
    if (IsReady(*it)) {
      ready.push_back(*it);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return ready;
}

bool TeskDBClientHandle::IsReady(const PendingClientRequest &request) const {
  return request.destroyCallback != nullptr
             ? outstandingOps == 0
             : request.enqueuedAhead == 0 && request.unflushedAhead == 0;
}

void TeskDBClientHandle::MutationBuffered(int64_t opSequence, bool onSender) {
  bool reached = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --totalEnqueuedMutations;
    ++totalUnflushedMutations;
    for (PendingClientRequest &request : pending) {
      if (static_cast<uint64_t>(request.sequence) > static_cast<uint64_t>(opSequence) &&
          request.enqueuedAhead > 0) {
        --request.enqueuedAhead;
        ++request.unflushedAhead;
        if (request.enqueuedAhead == 0) reached = true;
      }
    }
  }
  // The mutations ahead of a flush are all buffered: out they go (the
  // flush hears of them as they finish). A send is not held up by it.
  if (!reached) return;
  if (onSender) {
    connection->StartFlushAllTables();
  } else {
    connection->FlushAllTables();
  }
}

void TeskDBClientHandle::RequestFlushOrDestroy(hb_client_flush_cb flush,
                                               hb_client_destroy_cb destroy, void *userData) {
  std::unique_lock<std::mutex> lock(mutex);
  if (totalEnqueuedMutations == 0 && totalUnflushedMutations != 0) {
    // Written and answered before the program's thread goes on: once the
    // call returns, the mutations sent before it are on the server.
    lock.unlock();
    connection->FlushAllTables();
    lock.lock();
  }
  PendingClientRequest request;
  request.flushCallback = flush;
  request.destroyCallback = destroy;
  request.userData = userData;
  const bool ready = destroy != nullptr
                         ? outstandingOps == 0
                         : totalEnqueuedMutations == 0 && totalUnflushedMutations == 0;
  if (!ready) {
    request.sequence = NextOpSequence();
    request.enqueuedAhead = totalEnqueuedMutations;
    request.unflushedAhead = totalUnflushedMutations;
    pending.push_back(request);
    return;
  }
  lock.unlock();
  RunRequest(request);
}

void TeskDBClientHandle::OpDone(bool counted, int64_t opSequence) {
  std::vector<PendingClientRequest> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --outstandingOps;
    if (counted) {
      TESK_CHECK(totalUnflushedMutations > 0);
      --totalUnflushedMutations;
    }
    ready = TakeReady(counted, opSequence, &PendingClientRequest::unflushedAhead);
  }
  for (const PendingClientRequest &request : ready) RunRequest(request);
}

void TeskDBClientHandle::RunRequest(const PendingClientRequest &request) {
  if (request.flushCallback != nullptr) {
    request.flushCallback(0, AsC(this), request.userData);
  } else if (request.destroyCallback != nullptr) {
    if (alive->load()) {
      std::lock_guard<std::mutex> lock(connection->mutex);
      --connection->outstandingClients;
    }
    FlushCallerTrace();
    // Its tables are given back before the program hears it is gone.
    ReleasePrepared();
    request.destroyCallback(0, AsC(this), request.userData);
    delete this;
  } else {
    TESK_TRACE(LibHdfsApi, Error, "TeskDBClientHandle: no callback specified");
  }
}

}  // namespace tesk
