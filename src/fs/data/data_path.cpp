/*
 * Sets up and tears down a client's data path, sends its file-server calls, looks up and allocates
 * chunk fids, and flushes buffers left idle. The fid map calls back into the fetch and allocate
 * methods here, which go through one common sender that picks the reader for the reply's status.
 * Write state is kept per inode in a map under its own mutex, while the buffers in it are guarded
 * by the file's stripe lock. Where both locks are held, the stripe lock is taken first. Shutdown
 * must stop the idle thread before the remaining buffers and deferred updates are sent, and the
 * inode table goes last.
 */
#include "fs/data/data_path.h"

#include <unistd.h>

#include "async/data/async_data_path.h"
#include "fs/chunk_map_replies.h"
#include "fs/client/client_settings.h"
#include "fs/data_addressing.h"
#include "fs/data_request_fill.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tier/readahead/tiered_read_ahead.h"

namespace tesk {

namespace {

constexpr uint16_t kGetFidMapProc = 6;
constexpr uint16_t kAllocateFidProc = 19;
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// The cast is unchecked, so T must be the real type of the reply; SendCall keeps the two in step
// by choosing T from the procedure number.
template <class T>
int StatusOf(const google::protobuf::MessageLite &reply) {
  return static_cast<const T &>(reply).status();
}

// Whole seconds, rounded down: 1,999,999,999 ns gives 1. The clock is monotonic, so the values
// serve for measuring idle time and not as dates.
int64_t NowSeconds() { return LeasedMonotonicNanos() / kNanosPerSecond; }

}  // namespace

// The two callbacks capture this and are only stored here; they run when the map needs fids it
// does not have.
DataPath::DataPath(FennClient *client)
    : client_(client),
      fidMap_([this](Inode *inode, uint64_t first, int32_t count, fs::FidMsg *fids,
                     uint64_t *mask, bool *eof) {
                return FetchFidsForChunks(inode, first, count, fids, mask, eof);
              },
              [this](Inode *inode, uint64_t index, fs::FidMsg *out) {
                return AllocateFid(inode, index, out);
              }) {
  inodes_.SetClient(client, this);
  // With the data path switched to the asynchronous layer, chunk ids are
  // looked up there.
  fidMap_.SetHandover([this](Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                             SfidRecord *sfid, bool *hole, bool *eof, int *result) {
    // Returning false tells the map that nothing was handed over, so it does its own lookup; with
    // true, the lookup's outcome is in *result.
    AsyncDataPath *twin = AsyncTwin();
    if (twin == nullptr) return false;
    *result = twin->GetFidForOffsetAndWait(inode, offset, isUpdate, out, sfid, hole, eof);
    return true;
  });
  clientId_ = ReadClientId(0x7f000001u, static_cast<uint32_t>(getpid()));
  // A positive setting wins; otherwise the count is 8 with aggregated writes and 64 without. A
  // setting of 0 or less therefore means the default and not zero threads.
  const int writers = Settings().writerThreads > 0 ? Settings().writerThreads
                      : Settings().aggregateWrites ? 8
                                                   : 64;
  FlushQueue::Instance().StartFlusherThreadsOnce(writers);
  if (Settings().idleFlusherEnabled) {
    // Started last, because the thread uses this object at once and needs its members and client
    // id in place. The flag records whether there is a thread to join and is what
    // idleFlusherRunning reports.
    idleStarted_ = pthread_create(&idleThread_, nullptr, IdleThread, this) == 0;
    if (idleStarted_) {
      TESK_TRACE(Client, Debug, "Idle flusher started!");
    } else {
      // The setting is turned off as well, so that it agrees with there being no idle thread.
      Settings().idleFlusherEnabled = false;
      TESK_TRACE(Client, Debug, "Error while staring idle flusher");
    }
  }
}

// The order matters: each step may still need what the later ones take away, and nothing may start
// new work on this path after its producer has been stopped.
DataPath::~DataPath() {
  // Tiered read-aheads queued for this path's files use it until they end.
  WaitForTieredReadAheadsOf(this);
  stop_.Raise();
  // Joining first means no idle pass can detach a buffer or run deferred updates while the steps
  // below do the same.
  if (idleStarted_) pthread_join(idleThread_, nullptr);
  // Every file's buffers reach the server before the client goes.
  std::vector<Inode *> files;
  {
    // Only the list is made under the lock. Flushing waits for servers, and StateOf takes this
    // same non-recursive mutex.
    std::lock_guard<std::mutex> lock(statesMutex_);
    for (auto &item : states_) files.push_back(item.first);
  }
  for (Inode *inode : files) FlushBuffers(inode, nullptr, true);
  // Updates still queued go out before the client does.
  for (InodeDeferredOp *op : deferred_.TakeAll()) {
    op->Run(this);
    deferred_.Complete(op);
  }
  // Last, because the flushes and deferred updates above work on inodes from this table.
  inodes_.Destroy();
}

// Returns null when the table yields no inode; otherwise the client is set on it at every open,
// whether it was just created or already there.
Inode *DataPath::OpenInode(const fs::FidMsg &fid, const FileAttr &attr) {
  bool created = false;
  Inode *inode = inodes_.CreateOrUpdate(ToPlainFid(fid), &attr, nullptr, true, true, true,
                                        &created, false);
  if (inode) inode->SetFennClient(client_);
  return inode;
}

// Finds or makes the write state of an inode. The map owns each state through a pointer, so the
// returned reference stays good after the lock is dropped and while other entries are added. The
// mutex covers the lookup and the recycling check only; buffer fields need the file's stripe lock.
FileWriteState &DataPath::StateOf(Inode *inode) {
  std::lock_guard<std::mutex> lock(statesMutex_);
  std::unique_ptr<FileWriteState> &state = states_[inode];
  const PlainFid fid = inode->primaryFid();
  if (!state) {
    state = std::make_unique<FileWriteState>();
    state->fid = fid;
  } else if (state->fid != fid) {
    // The inode was recycled for another file (the old one, released, has
    // no buffers left): nothing of the old file carries over.
    state->fid = fid;
    // Otherwise the new file would report a write failure that belongs to the old one.
    state->writeError = 0;
    state->lastAtimeCheck = 0;
    // Left set, this would send the new file's reads straight to the tiered read.
    state->tiered = false;
  }
  return *state;
}

// Sends one call with the status reader that fits its reply. The reply passed in must be of the
// type listed for the procedure, since the reader casts without a check.
int DataPath::SendCall(const char *name, uint16_t procedure, const fs::FidMsg &fid, bool isUpdate,
                       google::protobuf::MessageLite *request, fs::CredentialsMsg *creds,
                       google::protobuf::MessageLite *reply, const RequestLine &requestLine) {
  int (*statusOf)(const google::protobuf::MessageLite &) = nullptr;
  switch (procedure) {
    case kGetFidMapProc: statusOf = StatusOf<fs::GetFidMapResponse>; break;
    case kAllocateFidProc: statusOf = StatusOf<fs::AllocateFidResponse>; break;
    case fs::SyncFileProc: statusOf = StatusOf<fs::SyncFileResponse>; break;
    case fs::SyncFileAndConfirmProc: statusOf = StatusOf<fs::SyncFileAndConfirmResponse>; break;
    case fs::PunchHoleProc: statusOf = StatusOf<fs::PunchHoleResponse>; break;
    case fs::FileClusterScanProc: statusOf = StatusOf<fs::ScanFileClustersResponse>; break;
    case fs::SetattrProc: statusOf = StatusOf<fs::SetattrResponse>; break;
    case fs::GetattrProc: statusOf = StatusOf<fs::GetattrResponse>; break;
    // A procedure not listed is refused before anything is sent, so a new one needs its case here
    // first.
    default: return kInvalid;
  }
  return client_->CallFileServer(name, procedure, fid, isUpdate, false, request, creds, reply,
                                 statusOf, requestLine);
}

// Asks the server for the fids of a run of chunks and reports them by position: bit i of the mask
// and fids[i] stand for chunk first + i. New bits are added to the caller's mask, so it must be
// initialised. On an error fids, mask and eof are untouched.
int DataPath::FetchFidsForChunks(Inode *inode, uint64_t first, int32_t count, fs::FidMsg *fids,
                                 uint64_t *mask, bool *eof) {
  const FileAttr attr = inode->CachedAttr();
  const PlainFid &file = inode->primaryFid();
  fs::GetFidMapRequest request;
  ToFidMsg(file, request.mutable_primaryfid());
  request.set_chunkidx(first);
  request.set_nchunks(count);
  fs::GetFidMapResponse reply;
  const int error =
      SendCall("GetFidMapProc", kGetFidMapProc, request.primaryfid(), false, &request,
               request.mutable_creds(), &reply, [&](RequestLineUse use) {
                 TESK_REQUEST_LINE(
                     use, "GetFidMapProc PrimaryFid %llu.%llu.%llu chkIdx %lu nchunks %d name %s",
                     file.cid, file.cinum, file.uniq, static_cast<unsigned long>(first),
                     static_cast<int>(count), attr.name);
               });
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "Getfidmap failed for file %s, rpc error %s(%lld) for fid %llu.%llu.%llu", attr.name,
               ApiCommonErrorString(error), static_cast<long long>(error), file.cid, file.cinum,
               file.uniq);
    return error;
  }
  if (reply.has_eof()) {
    TESK_TRACE(Client, Debug, "GetFidMap: File %s, eof: %lld", attr.name,
               static_cast<long long>(reply.eof()));
  }
  TESK_TRACE(Client, Debug, "GetFidMap: File %s, numfids %lld", attr.name,
             static_cast<long long>(reply.fids_size()));
  fs::FidMsg group[kFidMapGroupChunks];
  // Fids past those asked for are never taken up: the caller has room for
  // `count`, the mask for 64.
  uint64_t taken = TakeUpFidMapReply(reply, group);
  // Keeps the low count bits: a count of 3 gives (1 << 3) - 1 = 7, positions 0 to 2, and a count
  // of 0 or less keeps none. A full group skips this, as shifting a 64-bit value by 64 is
  // undefined.
  if (count < static_cast<int32_t>(kFidMapGroupChunks)) {
    taken &= count > 0 ? (1ULL << count) - 1 : 0;
  }
  *mask |= taken;
  for (uint32_t i = 0; i < kFidMapGroupChunks; ++i) {
    // Positions without a fid keep what the caller had there; only the mask says which entries are
    // valid.
    if (!(taken & (1ULL << i))) continue;
    fids[i] = group[i];
    TESK_TRACE(Client, Debug, "GetFidMap: %lld FETCHFID: %llu.%llu.%llu for chunk %lld",
               static_cast<long long>(i), group[i].cid(), group[i].cinum(), group[i].uniq(),
               static_cast<long long>(first + i));
  }
  *eof = reply.eof();
  // Snapshot containers read through their read-write containers.
  for (const fs::SnapMapEntry &entry : reply.snapmap()) {
    TESK_TRACE(Client, Debug, "FetchFidsForChunks()::AddSnapMapEntry()");
    client_->locations()->AddSnapMapEntry(entry.snapcid(), entry.rwcid());
  }
  return 0;
}

// Has the server allocate the fid of one chunk, sent as an update to the file's primary fid. The
// result is written to *out only on success.
int DataPath::AllocateFid(Inode *inode, uint64_t chunkIndex, fs::FidMsg *out) {
  const FileAttr attr = inode->CachedAttr();
  fs::FidMsg primary;
  ToFidMsg(inode->primaryFid(), &primary);
  TESK_TRACE(Client, Debug, ">AllocateFid: File %s, primaryFid %llu.%llu.%llu, cIdx %llu",
             attr.name, static_cast<unsigned long long>(primary.cid()),
             static_cast<unsigned long long>(primary.cinum()),
             static_cast<unsigned long long>(primary.uniq()),
             static_cast<unsigned long long>(chunkIndex));
  fs::CredentialsMsg creds;
  fs::AllocateFidRequest request;
  FillAllocateFidRequest(primary, chunkIndex, static_cast<fs::IPType>(client_->GetIpType()),
                         creds, &request);
  fs::AllocateFidResponse reply;
  int error = SendCall("AllocateFidProc", kAllocateFidProc, primary, true, &request,
                       request.mutable_creds(), &reply);
  // A call that went through can still carry a failure in its reply, so the reply is examined
  // before its fid is used.
  if (error == 0) error = ReadAllocateFidReply(reply);
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "AllocateFid failed, File %s, error %s(%lld), primaryFid %lld.%lld.%lld", attr.name,
               ApiCommonErrorString(error), static_cast<long long>(error),
               static_cast<long long>(primary.cid()), static_cast<long long>(primary.cinum()),
               static_cast<long long>(primary.uniq()));
    return error;
  }
  *out = reply.fid();
  TESK_TRACE(Client, Debug, "AllocateFid File %s, resp.fid() %llu.%llu.%llu", attr.name,
             static_cast<unsigned long long>(out->cid()),
             static_cast<unsigned long long>(out->cinum()),
             static_cast<unsigned long long>(out->uniq()));
  // The new chunk may live in another container: the server tells where.
  if (reply.has_cinfo() && client_->locations() != nullptr) {
    // Filed under the new fid's container, not the primary's, so that later requests for this
    // chunk can find its servers.
    client_->locations()->AddContainerInfo(out->cid(), reply.cinfo(), "AllocateFid");
  }
  return 0;
}

void *DataPath::IdleThread(void *self) {
  DataPath *path = static_cast<DataPath *>(self);
  while (!path->stop_.Raised()) {
    // One pass a second; a closing client wakes the thread.
    WaitUnlessStopped(path->stop_, kNanosPerSecond);
    // Checked again after the wait, so that being woken for closing ends the loop without one more
    // pass.
    if (!path->stop_.Raised()) path->IdleFlushPass();
  }
  return nullptr;
}

// Hands buffers that have been idle long enough to the flush queue, then runs the deferred updates
// that are due. It copies the list of states first and releases their lock, because the stripe
// locks taken next come before it in the lock order.
void DataPath::IdleFlushPass() {
  // Read once, so the whole pass judges idleness against the same moment, even if it waits on a
  // backlog midway.
  const int64_t now = NowSeconds();
  // The pass works from each file's own record of its fid: an inode without
  // buffers may meanwhile be recycled for another file by another thread.
  std::vector<std::pair<FileWriteState *, PlainFid>> files;
  {
    std::lock_guard<std::mutex> lock(statesMutex_);
    for (auto &item : states_) files.emplace_back(item.second.get(), item.second->fid);
  }
  for (auto &[statePtr, fid] : files) {
    FileWriteState &state = *statePtr;
    WriteStripe &stripe = StripeOf(fid);
    std::unique_lock<std::mutex> lock(stripe.mutex);
    // A file is recycled for another only under the states' lock and only
    // once it has no buffer; its new file's writers take that lock first.
    FennClntWriteBuffer *buffer = nullptr;
    {
      std::lock_guard<std::mutex> statesLock(statesMutex_);
      if (state.fid != fid) continue;  // recycled for another file since
      buffer = state.current;
    }
    // With a timeout of 5 and a buffer idle since second 100, a pass at 104 leaves it (4 < 5) and
    // one at 105 sends it.
    if (!buffer || now - buffer->idleSince < Settings().idleFlusherTimeoutSec) continue;
    // Detached before the hand-off, so a writer that comes next starts a new buffer and does not
    // add to one being sent.
    state.current = nullptr;
    ++idleFlushes_;
    const bool backlogged = HandOff(lock, state, buffer, false);
    // Read while the stripe lock is still held, since the write error is guarded by it.
    const bool failed = state.writeError != 0;
    // Released before the wait below, which may be long: writers and flushes of files on this
    // stripe need the lock to make progress.
    lock.unlock();
    // A file with a write error does not hold up the pass; the backlog is waited for only after a
    // hand-off without one.
    if (backlogged && !failed) {
      TESK_TRACE(Client, Debug, "Enter throttle for bgQueue in idle flusher thread");
      FlushQueue::Instance().WaitWhileBacklogged();
      TESK_TRACE(Client, Debug, "Exit throttle for bgQueue in idle flusher thread");
    }
  }
  // Runs at the end of every pass, also when no buffer was due.
  RunDueDeferredOps();
}

}  // namespace tesk
