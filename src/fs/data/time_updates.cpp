// A file's access and modification times follow its reads and writes: the
// updates are queued on the idle flusher, which sends them a few seconds
// later, or sent at once when no idle flusher runs.
#include "fs/atime_update.h"
#include "fs/client/thread_user.h"
#include "fs/data/data_path.h"
#include "fs/data_request_fill.h"
#include "fs/setattr_fill.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/cluster_defaults.h"

namespace tesk {

namespace {

constexpr int64_t kAtimeCheckSeconds = 3600;

// Two clocks that must not be mixed: the hourly access time check counts wall seconds, while the
// deferred queue is filled and emptied by monotonic seconds, which setting the system time does
// not move.
int64_t WallSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }
int64_t FlusherSeconds() { return LeasedMonotonicNanos() / 1'000'000'000; }

int SetattrStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::SetattrResponse &>(reply).status();
}

int GetattrStatus(const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::GetattrResponse &>(reply).status();
}

// Runs `send` as the given user, then gives the thread its own identity back.
template <class Send>
void AsUser(uint32_t uid, int32_t gid, Send send) {
  std::unique_ptr<ThreadUserInfo> saved = SaveThreadLocalUserInfo(uid);
  // A negative gid means no group: the group list is then null with count 0.
  const uint32_t group = static_cast<uint32_t>(gid);
  SetThreadLocalUserInfo(uid, gid >= 0 ? &group : nullptr, gid >= 0 ? 1 : 0, gid, nullptr, 0, 0);
  send();
  RestoreThreadLocalUserInfo(std::move(saved));
}

}  // namespace

// Asks the file server instead of trusting cached attributes. A failed call counts as not tracked,
// so no update is sent for a file whose state is unknown.
bool DataPath::AtimeTracked(const PlainFid &fid) {
  fs::GetattrRequest request;
  ToFidMsg(fid, request.mutable_node());
  fs::GetattrResponse reply;
  const int error = client_->CallFileServer("GetattrProc", fs::GetattrProc, request.node(), false,
                                            false, &request, request.mutable_creds(), &reply,
                                            GetattrStatus);
  if (error != 0) {
    // A stale file is an expected answer here and is not logged.
    if (error != kStale) {
      TESK_TRACE(Client, Error, "getattr failed: rpc error %s(%lld) for file %llu.%llu.%llu",
                 ApiCommonErrorString(error), static_cast<long long>(error), fid.cid, fid.cinum,
                 fid.uniq);
    }
    return false;
  }
  inodes_.UpdateCachedAttrBit(fid, reply.attr());
  return reply.attr().flag45();
}

int DataPath::UpdateAtime(const PlainFid &fid) {
  // The full qualification is needed: inside the class the bare name finds this method and not the
  // free function.
  return ::tesk::UpdateAtime(client_, &inodes_, fid);
}

int DataPath::SendMtimeUpdate(const PlainFid &fid) {
  fs::FidMsg node;
  ToFidMsg(fid, &node);
  fs::SetattrRequest request;
  FillModifyTimeUpdate(node, fs::CredentialsMsg(), &request);
  fs::SetattrResponse reply;
  const int error = client_->CallFileServer("SetattrProc", fs::SetattrProc, node, true, false,
                                            &request, request.mutable_creds(), &reply,
                                            SetattrStatus);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Setting mtime for fid %llu.%llu.%llu failed with err %d", fid.cid,
               fid.cinum, fid.uniq, error);
    return error;
  }
  // A reply without attributes counts as a failure even though the call itself succeeded, as there
  // is nothing to bring the cached inode up to date with.
  if (!reply.has_attr()) {
    TESK_TRACE(Client, Error, "Setting mtime for fid %u.%u.%u: reply without attributes",
               fid.cid, fid.cinum, fid.uniq);
    return kInvalid;
  }
  inodes_.TakeReplyAttr(fid, reply.attr());
  return 0;
}

void DataPath::SendAtimeUpdateAs(const PlainFid &fid, uint32_t uid, int32_t gid) {
  AsUser(uid, gid, [&] {
    // Asked again under the user's identity, since the update may have waited in the queue after
    // CheckAndUpdateAtime asked.
    if (AtimeTracked(fid)) SendAtimeUpdate(fid);
  });
}

void DataPath::SendAtimeUpdate(const PlainFid &fid) {
  if (const int error = UpdateAtime(fid)) {
    TESK_TRACE(Client, Error, "Update Atime for fid %llu.%llu.%llu Failed with err %d", fid.cid,
               fid.cinum, fid.uniq, error);
  }
}

void DataPath::SendMtimeUpdateAs(const PlainFid &fid, uint32_t uid, int32_t gid) {
  // The result is dropped here; SendMtimeUpdate has already logged each of its failures.
  AsUser(uid, gid, [&] { SendMtimeUpdate(fid); });
}

// On 0 the queue has the operation and the caller must let go of it; on any other result it is
// still the caller's to delete.
int DataPath::EnqueueInodeAction(InodeDeferredOp *op) {
  return deferred_.Enqueue(op, FlusherSeconds());
}

// Runs on each read, so the cheap tests come first: the container id, the cached flag and the
// hourly limit each end it before any call to the server.
void DataPath::CheckAndUpdateAtime(Inode *inode) {
  const PlainFid fid = inode->primaryFid();
  // Files of snapshot containers never change.
  if (IsSnapshotCidOrEnd(fid.cid)) return;
  if (!inode->CachedAttr().flag45) return;
  {
    FileWriteState &state = StateOf(inode);
    // The lock covers only the time stamp and is released at the end of this block, before the
    // calls to the server.
    std::lock_guard<std::mutex> lock(StripeOf(fid).mutex);
    const int64_t now = WallSeconds();
    if (now - state.lastAtimeCheck <= kAtimeCheckSeconds) return;
    // Stamped before the outcome is known: of several readers at once one goes on, and a failed
    // attempt also waits out the hour. After a stamp at 1000, a read at 4600 returns and one at
    // 4601 passes. MarkAttributesStale sets the stamp to 0, which lets the next read through.
    state.lastAtimeCheck = now;
  }
  if (!AtimeTracked(fid)) return;
  // With no idle flusher the update is sent from the reading thread, already under its own
  // identity, so no user switch is needed.
  if (!idleStarted_) {
    if (AtimeTracked(fid)) SendAtimeUpdate(fid);
    return;
  }
  // The sending may happen later on another thread, so the reader's uid and first group are noted
  // now; -1 stands for no group.
  fs::CredentialsMsg creds;
  if (const int error = client_->AddCredentials(&creds, nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "CheckAndUpdateAtime: AddCredentials Failed %s(%lld)",
               ApiCommonErrorString(error), static_cast<long long>(error));
    return;
  }
  InodeDeferredOp *op =
      new AtimeUpdate(fid, creds.uid(), creds.gids_size() > 0 ? creds.gids(0) : -1);
  if (EnqueueInodeAction(op) != 0) delete op;
}

void DataPath::AfterWrite(FennClntWriteBuffer *buffer, const fs::WriteFileResponse &reply,
                          bool mayWaitForReply) {
  Inode *inode = buffer->inode_;
  // Comes first because the test below reads the inode's cached attributes, which should already
  // reflect this reply.
  if (reply.has_postopattr()) inode->TakeReplyAttr(reply.postopattr());
  if (!NeedsDeferredMtimeUpdate(buffer->startPosition, inode->CachedAttr().dataInPrimaryFid,
                                reply)) {
    return;
  }
  const PlainFid fid = inode->primaryFid();
  // The user is the one the buffer was written under, not that of the thread now handling the
  // reply.
  const uint32_t uid = buffer->creds.uid();
  const int32_t gid = buffer->creds.gids_size() > 0 ? buffer->creds.gids(0) : -1;
  // A caller that may not wait never sends from here, even without an idle flusher; its update is
  // queued.
  if (!idleStarted_ && mayWaitForReply) {
    SendMtimeUpdateAs(fid, uid, gid);
    return;
  }
  // Kept for the idle flusher, or the file's next flush with wait or its
  // close.
  InodeDeferredOp *op = new MtimeUpdate(fid, uid, gid);
  // The trace below uses the local `gid` and not `op`, which may be gone by then.
  if (EnqueueInodeAction(op) != 0) delete op;
  TESK_TRACE(Client, Debug, "DoWriteRPC egid: %llu %s", static_cast<unsigned long long>(gid),
             inode->Name().c_str());
}

void DataPath::FlushDeferredAtime(Inode *inode) {
  // Takes the update out of the queue ahead of its due time; null means none is waiting for this
  // file.
  InodeDeferredOp *op = deferred_.TakeNow(inode->primaryFid(), InodeDeferredOp::kAtimeUpdate);
  if (op == nullptr) return;
  TESK_TRACE(Client, Debug, "Updating atime from flushbuffers for fid %llu.%llu.%llu", op->fid.cid,
             op->fid.cinum, op->fid.uniq);
  SendAtimeUpdateAs(op->fid, op->uid, op->gid);
  // Complete comes after the sending, so that a pass in WaitForDueInFlight does not end while the
  // update is still on its way. `op` is not used after it.
  deferred_.Complete(op);
}

void DataPath::FlushDeferredMtime(Inode *inode) {
  const PlainFid fid = inode->primaryFid();
  InodeDeferredOp *op = deferred_.TakeNow(fid, InodeDeferredOp::kMtimeUpdate);
  if (op == nullptr) return;
  TESK_TRACE(Client, Debug, "Updating mtime from flushbuffers for fid %u.%u.%u", fid.cid,
             fid.cinum, fid.uniq);
  // Sent as the user stored with the update, not as the thread that flushes.
  SendMtimeUpdateAs(op->fid, op->uid, op->gid);
  deferred_.Complete(op);
}

void DataPath::RunDueDeferredOps() {
  // Read once for the whole pass: updates that fall due while it runs are left to the next one, so
  // a steady stream of writes cannot keep the loop going. A pass begun at second 103 leaves an
  // update due at 105.
  const int64_t now = FlusherSeconds();
  while (InodeDeferredOp *op = deferred_.TakeDue(now)) {
    op->Run(this);
    deferred_.Complete(op);
  }
  // The idle thread's pass may have taken a due update first: a pass ends
  // once every update due by its time has been sent.
  deferred_.WaitForDueInFlight(now);
}

}  // namespace tesk
