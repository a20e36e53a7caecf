// Buffered writes: pieces of one chunk are coalesced in the file's current
// buffer, which is handed to the flush path when it cannot take the next
// piece, when it is full, on demand or when it has stayed idle. Buffers of
// one file that overlap never flush at the same time, and readers wait for
// the writes they overlap.
#include <algorithm>

#include "async/async_data_path.h"
#include "fs/client/client_settings.h"
#include "fs/data/data_path.h"
#include "fs/data/flush_waiter.h"
#include "fs/data_addressing.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "fs/data/io_buffers.h"

namespace tesk {

namespace {

constexpr int kStale = 116;
constexpr uint32_t kSetIdBits = 0xC00;
constexpr uint64_t kClusterSize = 65536;

int64_t NowSeconds() { return CurrentClock().MonotonicNanos() / 1'000'000'000; }

bool FlushRequired(const FennClntWriteBuffer &buffer, const fs::FidMsg &fid,
                   uint64_t chunkOffset, uint32_t length) {
  if (buffer.fid.cid() != fid.cid() || buffer.fid.cinum() != fid.cinum() ||
      buffer.fid.uniq() != fid.uniq()) {
    return true;
  }
  if (buffer.chunkOffset + buffer.data.size() != chunkOffset) return true;
  if (!Settings().aggregateWrites || Settings().flushUnaligned) return true;
  if (buffer.data.size() > DataPath::kFlushAboveBytes) return true;
  return buffer.data.size() + length > DataPath::kMaxBufferBytes;
}

}  // namespace

namespace {

struct FreeBuffers {
  std::mutex mutex;
  std::vector<FennClntWriteBuffer *> list;
};

FreeBuffers &Free() {
  static FreeBuffers *free = new FreeBuffers;
  return *free;
}

}  // namespace

FennClntWriteBuffer *FennClntWriteBuffer::Create(DataPath *path, Inode *inode) {
  FennClntWriteBuffer *buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(Free().mutex);
    if (!Free().list.empty()) {
      buffer = Free().list.back();
      Free().list.pop_back();
    }
  }
  if (buffer == nullptr) buffer = new FennClntWriteBuffer;
  buffer->kind = 1;
  buffer->path_ = path;
  buffer->inode_ = inode;
  return buffer;
}

void FennClntWriteBuffer::Release() {
  FreeFennClientWriteWA(this);
  FreeGetFidForOffsetWA(this);
  flushDone = nullptr;
  flushDoneData = nullptr;
  data.clear();
  creds.Clear();
  fid.Clear();
  retriedOnStale = false;
  next = nullptr;
  notify = false;
  completion = nullptr;
  completionData = nullptr;
  {
    std::lock_guard<std::mutex> lock(Free().mutex);
    std::vector<FennClntWriteBuffer *> &list = Free().list;
    if (list.size() < kMaxFree) {
      // Buffers are reused from the top: the kKeepMemory there keep their
      // memory, the one that sinks below them gives it back.
      list.push_back(this);
      if (list.size() > kKeepMemory) list[list.size() - 1 - kKeepMemory]->data.shrink_to_fit();
      return;
    }
  }
  delete this;
}

size_t FennClntWriteBuffer::FreeListBytes() {
  std::lock_guard<std::mutex> lock(Free().mutex);
  size_t bytes = 0;
  for (const FennClntWriteBuffer *buffer : Free().list) bytes += buffer->data.capacity();
  return bytes;
}

int32_t FennClntWriteBuffer::Flush() { return path_->FlushWrite(this); }

int DataPath::ClearSetIdBits(Inode *inode) {
  const FileAttr attr = inode->CachedAttr();
  if ((attr.mode & kSetIdBits) == 0) return 0;
  fs::SetattrRequest request;
  ToFidMsg(inode->primaryFid(), request.mutable_node());
  request.mutable_sattr()->set_mode(attr.mode & ~kSetIdBits);
  fs::SetattrResponse reply;
  const int error = SendCall("SetattrProc", fs::SetattrProc, request.node(), true, &request,
                             request.mutable_creds(), &reply);
  if (error == 0) {
    FileAttr updated = attr;
    updated.mode = attr.mode & ~kSetIdBits;
    inode->SetCachedAttr(updated, false);
  }
  return error;
}

int64_t DataPath::WriteBuffered(Inode *inode, uint64_t offset, const void *data,
                                uint32_t length, bool inlineFlush) {
  // A write must never leave set-uid or set-gid bits on the file: when
  // they cannot be cleared, nothing is written.
  if (const int error = ClearSetIdBits(inode)) return -error;
  inode->SetFennClient(client_);
  const char *bytes = static_cast<const char *>(data);
  const uint64_t end = offset + length;
  int64_t written = 0;
  while (offset < end) {
    const FileAttr attr = inode->CachedAttr();
    uint64_t pieceEnd = end;
    uint64_t chunkOffset = offset;
    if (attr.chunkSize != 0) {
      if (offset < kPrimaryFidDataBytes && attr.dataInPrimaryFid) {
        pieceEnd = std::min<uint64_t>(end, kPrimaryFidDataBytes);
      } else {
        chunkOffset = offset % attr.chunkSize;
        pieceEnd = std::min<uint64_t>(end, offset - chunkOffset + attr.chunkSize);
      }
    }
    fs::FidMsg fid;
    if (const int error = fidMap_.GetFidForOffset(inode, offset, true, &fid, nullptr, nullptr)) {
      FlushBuffers(inode, nullptr, true);
      return -error;
    }
    // Pieces are added one 64 KiB cluster at a time.
    while (offset < pieceEnd) {
      const uint64_t clusterEnd = (chunkOffset / kClusterSize + 1) * kClusterSize;
      const uint32_t take =
          static_cast<uint32_t>(std::min<uint64_t>(pieceEnd - offset, clusterEnd - chunkOffset));
      if (const int error =
              AddToBuffer(inode, fid, offset, chunkOffset, bytes + written, take, inlineFlush)) {
        FlushBuffers(inode, nullptr, true);
        return -error;
      }
      inode->NoteModifiedFrom(offset);
      offset += take;
      chunkOffset += take;
      written += take;
      inode->GrowCachedSize(offset);
    }
  }
  return written;
}

int DataPath::AddToBuffer(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                          uint64_t chunkOffset, const char *data, uint32_t length,
                          bool inlineFlush) {
  if (AsyncTwin() != nullptr) {
    FlushWaiter waiter;
    AddClustersToBufferAsync(inode, fid, fileOffset, chunkOffset, data, length, inlineFlush,
                             nullptr, FlushWaiter::Done, &waiter);
    const int status = waiter.Wait();
    return status != 0 ? status : WriteError(inode);
  }
  int error = 0;
  AddToBufferSteps(inode, fid, fileOffset, chunkOffset, data, length, inlineFlush, nullptr,
                   nullptr, nullptr, &error);
  return error;
}

bool DataPath::AddToBufferSteps(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                                uint64_t chunkOffset, const char *data, uint32_t length,
                                bool inlineFlush, const fs::CredentialsMsg *given,
                                WriteBuffer::Completion done, void *doneData, int *error) {
  // A request whose credentials could not be filled is never sent.
  fs::CredentialsMsg creds;
  if (given != nullptr) {
    creds = *given;
  } else if ((*error = client_->AddCredentials(&creds, nullptr, nullptr, nullptr)) != 0) {
    TESK_TRACE(Client, Error, "AddCluster: failed to add credentials, rc %lld for fid %u.%u.%u",
               static_cast<long long>(*error), fid.cid(), fid.cinum(), fid.uniq());
    return false;
  }
  FileWriteState &state = StateOf(inode);
  WriteStripe &stripe = StripeOf(inode->primaryFid());
  std::unique_lock<std::mutex> lock(stripe.mutex);
  if ((*error = state.writeError) != 0) return false;
  const bool inlineNow = inlineFlush || Settings().flushInline;
  bool backlogged = false;
  FennClntWriteBuffer *buffer = state.current;
  while (buffer && FlushRequired(*buffer, fid, chunkOffset, length)) {
    state.current = nullptr;
    backlogged = HandOff(lock, state, buffer, false) || backlogged;
    // The hand-off may wait without the lock: another writer may have
    // started the file's current buffer meanwhile, and it must not be lost.
    buffer = state.current;
  }
  if (buffer == nullptr) {
    buffer = FennClntWriteBuffer::Create(this, inode);
    buffer->fid = fid;
    buffer->chunkOffset = chunkOffset;
    buffer->startPosition = fileOffset;
    buffer->idleSince = NowSeconds();
    buffer->data.reserve(kFlushAboveBytes + kClusterSize);
    ++state.buffers;
  }
  buffer->creds = creds;
  buffer->data.append(data, length);
  const bool full = buffer->data.size() > kFlushAboveBytes &&
                    (chunkOffset + length) % kDataPageSize == 0;
  // An inline flush hands its end to `done`.
  const bool flushEnds = inlineNow && done != nullptr;
  if (inlineNow || full || !Settings().aggregateWrites) {
    if (state.current == buffer) state.current = nullptr;
    backlogged = HandOff(lock, state, buffer, inlineNow, flushEnds ? done : nullptr,
                         doneData) ||
                 backlogged;
  } else {
    state.current = buffer;
  }
  // Writers wait while the file has too many buffers.
  stripe.cond.wait(lock, [&] {
    return state.writeError != 0 || state.buffers <= PerFileBufferLimit();
  });
  *error = state.writeError;
  lock.unlock();
  if (backlogged && *error == 0) FlushQueue::Instance().WaitWhileBacklogged();
  return flushEnds;
}

void DataPath::WaitForOverlapping(std::unique_lock<std::mutex> &lock, WriteStripe &stripe,
                                  FileWriteState &state, uint64_t start, uint64_t end,
                                  bool inflight) {
  auto clear = [&](const std::vector<FennClntWriteBuffer *> &list) {
    for (const FennClntWriteBuffer *b : list) {
      if (b->Overlaps(start, end)) return false;
    }
    return true;
  };
  stripe.cond.wait(lock, [&] {
    return clear(state.flushing) && (!inflight || clear(state.handOff));
  });
}

bool DataPath::HandOff(std::unique_lock<std::mutex> &lock, FileWriteState &state,
                       FennClntWriteBuffer *buffer, bool inlineFlush,
                       WriteBuffer::Completion done, void *doneData) {
  WriteStripe &stripe = StripeOf(buffer->inode_->primaryFid());
  // Seen by readers and flushers while it waits for older overlapping
  // buffers to reach the server.
  state.handOff.push_back(buffer);
  WaitForOverlapping(lock, stripe, state, buffer->startPosition, buffer->endPosition(), false);
  state.handOff.erase(std::remove(state.handOff.begin(), state.handOff.end(), buffer),
                      state.handOff.end());
  state.flushing.push_back(buffer);
  if (AsyncTwin() != nullptr) return EnqueueFlushAsync(lock, buffer, inlineFlush, done, doneData);
  if (!inlineFlush) return FlushQueue::Instance().Enqueue(buffer);
  lock.unlock();
  const int status = FlushWrite(buffer);
  buffer->Release();
  lock.lock();
  (void)status;
  return false;
}

int DataPath::FlushWrite(FennClntWriteBuffer *buffer) {
  if (AsyncTwin() != nullptr) {
    FlushWaiter waiter;
    FlushWriteAsync(buffer, FlushWaiter::Done, &waiter);
    return waiter.Wait();
  }
  int status = 0;
  {
    FileWriteState &state = StateOf(buffer->inode_);
    std::lock_guard<std::mutex> lock(StripeOf(buffer->inode_->primaryFid()).mutex);
    status = state.writeError;
  }
  // A file with a recorded error sends nothing more.
  while (status == 0) {
    status = DoWrite(buffer);
    if (status < 0) status = -status;
    if (status != kStale || buffer->retriedOnStale) break;
    buffer->retriedOnStale = true;
    fidMap_.ClearEntryForOffset(buffer->inode_, buffer->startPosition);
    fs::FidMsg fresh;
    status = fidMap_.GetFidForOffset(buffer->inode_, buffer->startPosition, true, &fresh,
                                     nullptr, nullptr);
    if (status == 0) buffer->fid = fresh;
  }
  FinishFlush(buffer, status);
  return status;
}

void DataPath::FinishFlush(FennClntWriteBuffer *buffer, int status) {
  FileWriteState &state = StateOf(buffer->inode_);
  WriteStripe &stripe = StripeOf(buffer->inode_->primaryFid());
  std::lock_guard<std::mutex> lock(stripe.mutex);
  if (status != 0) {
    TESK_TRACE(Client, Error, "FlushWrite failed: error %d, off %lld, fid %u.%u.%u", status,
               static_cast<long long>(buffer->startPosition), buffer->fid.cid(),
               buffer->fid.cinum(), buffer->fid.uniq());
    if (state.writeError == 0) state.writeError = status;
  }
  state.flushing.erase(std::remove(state.flushing.begin(), state.flushing.end(), buffer),
                       state.flushing.end());
  --state.buffers;
  stripe.cond.notify_all();
}

int DataPath::FlushBuffers(Inode *inode, const uint64_t *upTo, bool wait) {
  FileWriteState &state = StateOf(inode);
  WriteStripe &stripe = StripeOf(inode->primaryFid());
  std::unique_lock<std::mutex> lock(stripe.mutex);
  bool backlogged = false;
  if (state.current && (!upTo || state.current->startPosition <= *upTo)) {
    FennClntWriteBuffer *buffer = state.current;
    state.current = nullptr;
    backlogged = HandOff(lock, state, buffer, false);
  }
  if (!wait) return 0;
  const uint64_t limit = upTo ? *upTo : ~0ULL;
  auto below = [&](const std::vector<FennClntWriteBuffer *> &list) {
    for (const FennClntWriteBuffer *b : list) {
      if (b->startPosition < limit) return false;
    }
    return true;
  };
  stripe.cond.wait(lock, [&] { return below(state.flushing) && below(state.handOff); });
  (void)backlogged;
  lock.unlock();
  FlushDeferredMtime(inode);
  lock.lock();
  return state.writeError;
}

void DataPath::CheckIfReadOverlapsWrite(Inode *inode, uint64_t start, uint64_t end,
                                        uint64_t *modCount) {
  FileWriteState &state = StateOf(inode);
  WriteStripe &stripe = StripeOf(inode->primaryFid());
  std::unique_lock<std::mutex> lock(stripe.mutex);
  // The inode's counter, which every buffered write piece moves.
  if (modCount) *modCount = inode->modCount();
  if (state.current && state.current->Overlaps(start, end)) {
    FennClntWriteBuffer *buffer = state.current;
    state.current = nullptr;
    HandOff(lock, state, buffer, false);
  }
  WaitForOverlapping(lock, stripe, state, start, end, true);
}

int DataPath::CloseInode(Inode *inode, bool flush) {
  const int error = flush ? FlushBuffers(inode, nullptr, true) : 0;
  FlushDeferredAtime(inode);
  inodes_.Release(inode);
  return error;
}

int32_t DataPath::WriteError(Inode *inode) {
  FileWriteState &state = StateOf(inode);
  std::lock_guard<std::mutex> lock(StripeOf(inode->primaryFid()).mutex);
  return state.writeError;
}

int32_t DataPath::BufferCount(Inode *inode) {
  FileWriteState &state = StateOf(inode);
  std::lock_guard<std::mutex> lock(StripeOf(inode->primaryFid()).mutex);
  return state.buffers;
}

}  // namespace tesk
