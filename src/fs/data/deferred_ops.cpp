#include "fs/data/deferred_ops.h"

#include <algorithm>

#include "fs/data/data_path.h"
#include "platform/trace.h"

namespace tesk {

void AtimeUpdate::Run(DataPath *path) {
  TESK_TRACE(Client, Debug, "Updating atime from idle flusher for fid %llu.%llu.%llu", fid.cid,
             fid.cinum, fid.uniq);
  path->SendAtimeUpdateAs(fid, uid, gid);
}

void MtimeUpdate::Run(DataPath *path) {
  TESK_TRACE(Client, Debug, "Updating mtime from idle flusher for fid %llu.%llu.%llu", fid.cid,
             fid.cinum, fid.uniq);
  path->SendMtimeUpdateAs(fid, uid, gid);
}

DeferredOps::~DeferredOps() {
  for (InodeDeferredOp *op : list_) delete op;
}

InodeDeferredOp *&DeferredOps::SlotOf(const PlainFid &fid, InodeDeferredOp::Kind kind) {
  auto found = slots_.find(KeyOf(fid));
  if (found == slots_.end()) {
    found = slots_.emplace(KeyOf(fid), std::array<InodeDeferredOp *, 3>{}).first;
  }
  return found->second[kind];
}

int DeferredOps::Enqueue(InodeDeferredOp *op, int64_t now) {
  std::unique_lock<std::mutex> lock(mutex_);
  InodeDeferredOp *held = SlotOf(op->fid, op->kind);
  if (held != nullptr) {
    if (held->state == InodeDeferredOp::kPending) return -1;
    // A running update of the kind is waited for; the file may have
    // queued another meanwhile.
    done_.wait(lock, [&] { return SlotOf(op->fid, op->kind) != held; });
    if (SlotOf(op->fid, op->kind) != nullptr) return -1;
  }
  op->due = now + kDelaySeconds;
  op->state = InodeDeferredOp::kPending;
  list_.push_back(op);
  SlotOf(op->fid, op->kind) = op;
  TESK_TRACE(Client, Debug, "Enqueued inodeaction request to idleflusher for fid %llu.%llu.%llu",
             op->fid.cid, op->fid.cinum, op->fid.uniq);
  return 0;
}

InodeDeferredOp *DeferredOps::TakeDue(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (list_.empty() || list_.front()->due >= now) return nullptr;
  InodeDeferredOp *op = list_.front();
  list_.pop_front();
  op->state = InodeDeferredOp::kTaken;
  dueInFlight_.push_back(op);
  return op;
}

void DeferredOps::WaitForDueInFlight(int64_t now) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] {
    return std::none_of(dueInFlight_.begin(), dueInFlight_.end(),
                        [&](InodeDeferredOp *op) { return op->due < now; });
  });
}

InodeDeferredOp *DeferredOps::TakeNow(const PlainFid &fid, InodeDeferredOp::Kind kind) {
  std::unique_lock<std::mutex> lock(mutex_);
  InodeDeferredOp *op = SlotOf(fid, kind);
  if (op == nullptr) return nullptr;
  if (op->state == InodeDeferredOp::kTaken) {
    done_.wait(lock, [&] { return SlotOf(fid, kind) != op; });
    return nullptr;
  }
  list_.erase(std::find(list_.begin(), list_.end(), op));
  op->state = InodeDeferredOp::kTaken;
  return op;
}

std::vector<InodeDeferredOp *> DeferredOps::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<InodeDeferredOp *> taken(list_.begin(), list_.end());
  list_.clear();
  for (InodeDeferredOp *op : taken) op->state = InodeDeferredOp::kTaken;
  return taken;
}

void DeferredOps::Complete(InodeDeferredOp *op) {
  // Written before the op leaves the lists, so that a waiter for it sees
  // the line once it is woken.
  TESK_TRACE(Client, Debug, "Deleting inode deferred op after rpc for fid%llu.%llu.%llu",
             op->fid.cid, op->fid.cinum, op->fid.uniq);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dueInFlight_.remove(op);
    auto found = slots_.find(KeyOf(op->fid));
    if (found != slots_.end()) {
      if (found->second[op->kind] == op) found->second[op->kind] = nullptr;
      const auto &slots = found->second;
      if (std::all_of(slots.begin(), slots.end(), [](InodeDeferredOp *o) { return !o; })) {
        slots_.erase(found);
      }
    }
  }
  done_.notify_all();
  delete op;
}

size_t DeferredOps::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_.size();
}

}  // namespace tesk
