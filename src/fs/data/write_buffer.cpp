// Buffered writes: pieces of one chunk are coalesced in the file's current
// buffer as the 8 KiB blocks of its request (partial pages in its prebuf),
// which is handed to the flush path when it cannot take the next
// piece, when it is full, on demand or when it has stayed idle. Buffers of
// one file that overlap never flush at the same time, and readers wait for
// the writes they overlap.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "async/data/async_data_path.h"
#include "fs/client/client_settings.h"
#include "fs/data/data_path.h"
#include "fs/data/flush_waiter.h"
#include "fs/data/io_buffers.h"
#include "fs/data/write_request.h"
#include "fs/data_addressing.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/compression/compression_type.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/file_time.h"

namespace tesk {

namespace {

constexpr uint32_t kSetIdBits = 0xC00;
constexpr uint64_t kClusterSize = 65536;

unsigned long long U(uint64_t value) { return static_cast<unsigned long long>(value); }

int64_t NowSeconds() { return LeasedMonotonicNanos() / 1'000'000'000; }

bool Aggregating() { return Settings().aggregateWrites && !Settings().flushUnaligned; }

bool OverlapsHandOff(const FileWriteState &state, uint64_t start, uint64_t end,
                     const FennClntWriteBuffer *except = nullptr) {
  for (const FennClntWriteBuffer *b : state.handOff) {
    if (b != except && b->Overlaps(start, end)) return true;
  }
  return false;
}

struct FreeBuffers {
  std::mutex mutex;
  std::vector<FennClntWriteBuffer *> list;
};

FreeBuffers &Free() {
  static FreeBuffers *free = new FreeBuffers;
  return *free;
}

// The bytes of a piece cut at the file's 8 KiB page boundaries, as the
// blocks of the request take them.
int CutAtPages(const char *data, uint64_t chunkOffset, uint64_t length, iovec *entries) {
  int count = 0;
  while (length > 0) {
    const uint64_t take = std::min<uint64_t>(length, kDataPageSize - chunkOffset % kDataPageSize);
    entries[count++] = {const_cast<char *>(data), take};
    data += take;
    chunkOffset += take;
    length -= take;
  }
  return count;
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

void FennClntWriteBuffer::Release(void *) {
  FreeFennClientWriteWA(this);
  FreeGetFidForOffsetWA(this);
  ReturnPages(pageOwnership_);
  flushDone = nullptr;
  flushDoneData = nullptr;
  // Ready for the next use: the request keeps its block infos' memory.
  request.Clear();
  creds.Clear();
  fid.Clear();
  chunkOffset = 0;
  startPosition = 0;
  outputPos_ = 0;
  nsendiov_ = 0;
  wirelen_ = 0;
  for (iovec &entry : sendIov_) entry = {nullptr, 0};
  poolPages_ = true;
  pageOwnership_ = true;
  prebufLen_ = 0;
  prebufStart_ = 0;
  prebufFid_.Clear();
  replay_ = {};
  retriedOnStale = false;
  filling = false;
  fillEnd = 0;
  waitedFor = false;
  next = nullptr;
  notify = false;
  completion = nullptr;
  completionData = nullptr;
  {
    std::lock_guard<std::mutex> lock(Free().mutex);
    std::vector<FennClntWriteBuffer *> &list = Free().list;
    if (list.size() < kMaxFree) {
      // Buffers are reused from the top: the kKeepMemory there keep their
      // prebuf page, the one that sinks below them gives it back.
      list.push_back(this);
      if (list.size() > kKeepMemory) {
        FennClntWriteBuffer *sunk = list[list.size() - 1 - kKeepMemory];
        if (sunk->prebuf_ != nullptr) FreeIoBuffer(sunk->prebuf_);
        sunk->prebuf_ = nullptr;
      }
      return;
    }
  }
  if (prebuf_ != nullptr) FreeIoBuffer(prebuf_);
  delete this;
}

size_t FennClntWriteBuffer::FreeListBytes() {
  std::lock_guard<std::mutex> lock(Free().mutex);
  size_t bytes = 0;
  for (const FennClntWriteBuffer *buffer : Free().list) {
    if (buffer->prebuf_ != nullptr) bytes += kPrebufSize;
  }
  return bytes;
}

int32_t FennClntWriteBuffer::Flush(void **) { return path_->FlushWrite(this); }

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

namespace {

// Whether `entries` are the page cut of `length` bytes at file offset
// `offset`: each the bytes of the write inside one 8 KiB page.
bool CutAtFilePages(uint64_t offset, uint64_t length, int32_t count, const iovec *entries) {
  if (count < 0 || (count > 0 && entries == nullptr)) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t take = std::min<uint64_t>(length, kDataPageSize - offset % kDataPageSize);
    if (take == 0 || entries[i].iov_len != take || entries[i].iov_base == nullptr) return false;
    offset += take;
    length -= take;
  }
  return length == 0;
}

}  // namespace

int64_t DataPath::WriteBuffered(Inode *inode, uint64_t offset, const void *data,
                                uint32_t length, bool inlineFlush) {
  std::vector<iovec> entries(length / kDataPageSize + 2);
  const int count = CutAtPages(static_cast<const char *>(data), offset, length, entries.data());
  WriteCallerValues caller;
  caller.inlineFlush = inlineFlush;
  return WriteBuffered(inode, offset, length, count, entries.data(), caller);
}

int64_t DataPath::WriteBuffered(Inode *inode, uint64_t offset, uint32_t length,
                                int32_t entryCount, const iovec *entries,
                                const WriteCallerValues &caller) {
  // Each block of a request is one entry's page: an entry that crosses a
  // page would overrun it.
  if (!CutAtFilePages(offset, length, entryCount, entries)) return -kInvalid;
  // File offsets are signed 64-bit values to every caller and server.
  if (offset > static_cast<uint64_t>(INT64_MAX) - length) return -EFBIG;
  TESK_TRACE(Client, Debug, " -- Enter WriteBuffered -- %s, start off %lu, len %d",
             inode->Name().c_str(),
             static_cast<unsigned long>(offset), static_cast<int>(length));
  // A write must never leave set-uid or set-gid bits on the file: when
  // they cannot be cleared, nothing is written.
  if (const int error = ClearSetIdBits(inode)) return -error;
  inode->SetFennClient(client_);
  const uint64_t end = offset + length;
  int64_t written = 0;
  int32_t entry = 0;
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
    // Pieces are added one 64 KiB cluster at a time; cluster ends are page
    // ends, so each piece takes whole entries.
    while (offset < pieceEnd) {
      const uint64_t clusterEnd = (chunkOffset / kClusterSize + 1) * kClusterSize;
      const uint32_t take =
          static_cast<uint32_t>(std::min<uint64_t>(pieceEnd - offset, clusterEnd - chunkOffset));
      int32_t count = 0;
      for (uint64_t covered = 0; covered < take && entry + count < entryCount; ++count) {
        covered += entries[entry + count].iov_len;
      }
      if (const int error =
              AddToBuffer(inode, fid, offset, chunkOffset, entries + entry, count, take, caller)) {
        FlushBuffers(inode, nullptr, true);
        return -error;
      }
      entry += count;
      inode->NoteModifiedFrom(offset);
      offset += take;
      chunkOffset += take;
      written += take;
      inode->GrowCachedSize(offset);
    }
  }
  TESK_TRACE(Client, Debug, " -- Exit WriteBuffered -- %s", inode->Name().c_str());
  return written;
}

int DataPath::AddToBuffer(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                          uint64_t chunkOffset, const iovec *entries, int count,
                          uint32_t length, const WriteCallerValues &caller) {
  if (AsyncTwin() != nullptr) {
    FlushWaiter waiter;
    AddClustersToBufferAsync(inode, fid, fileOffset, chunkOffset, entries, count, length,
                             caller, nullptr, FlushWaiter::Done, &waiter);
    const int status = waiter.Wait();
    return status != 0 ? status : WriteError(inode);
  }
  int error = 0;
  AddToBufferSteps(inode, fid, fileOffset, chunkOffset, entries, count, length, caller, nullptr,
                   nullptr, nullptr, &error);
  return error;
}

uint32_t DataPath::NewBufferCompressionType(Inode *inode, const WriteCallerValues &caller) {
  if (caller.given) return caller.compressionType;
  if (!procedures_.McOn()) return 0;
  return WriterCompressionType(inode->CachedAttr().compressionType);
}

bool DataPath::AddToBufferSteps(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                                uint64_t chunkOffset, const iovec *entries, int count,
                                uint32_t length, const WriteCallerValues &caller,
                                const fs::CredentialsMsg *given, WriteBuffer::Completion done,
                                void *doneData, int *error) {
  // A request whose credentials could not be filled is never sent.
  fs::CredentialsMsg creds;
  if (given == nullptr) *error = client_->AddCredentials(&creds, nullptr, nullptr, nullptr);
  FileWriteState &state = StateOf(inode);
  WriteStripe &stripe = StripeOf(inode->primaryFid());
  std::unique_lock<std::mutex> lock(stripe.mutex);
  if (given != nullptr) {
    creds = *given;
  } else if (*error != 0) {
    // Named after the step that needed them: a new buffer, or the one
    // the piece would have joined.
    if (state.current == nullptr) {
      TESK_TRACE(Client, Error,
                 "CreateNewBuffer: table: %s, failed to add credentials, rc %lld for fid "
                 "%llu.%llu.%llu",
                 inode->Name().c_str(), static_cast<long long>(*error), U(fid.cid()),
                 U(fid.cinum()), U(fid.uniq()));
    } else {
      TESK_TRACE(Client, Error,
                 "AddCluster: table: %s, failed to add credentials, rc %lld for fid %llu.%llu.%llu",
                 inode->Name().c_str(), static_cast<long long>(*error), U(fid.cid()),
                 U(fid.cinum()), U(fid.uniq()));
    }
    return false;
  }
  if ((*error = state.writeError) != 0) return false;
  TESK_TRACE(Client, Debug,
             "*>WBUF Enter AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu "
             "lenleft %d",
             inode->Name().c_str(), static_cast<long long>(fileOffset), U(fid.cid()),
             U(fid.cinum()), U(fid.uniq()), static_cast<int>(length));
  const bool inlineNow = caller.inlineFlush || Settings().flushInline;
  WriteCallerValues values = caller;
  values.inlineFlush = inlineNow;
  // Partial pages wait in the prebuf only for aggregated, queued writes.
  const bool usePrebuf = Aggregating() && !inlineNow;
  bool backlogged = false;
  const uint64_t pieceEnd = fileOffset + length;
  // The current buffer takes the piece unless it must be sent first, or a
  // buffer another writer is filling (or that waits to flush) overlaps the
  // piece.
  FennClntWriteBuffer *buffer = state.current;
  while (buffer && (inlineNow || buffer->FlushRequired(fid, fileOffset, chunkOffset, length) ||
                    OverlapsHandOff(state, fileOffset, pieceEnd))) {
    TESK_TRACE(Client, Debug, "Enqueued wbuf_ for flush, startPos %lu endPos %lu flushInline %d",
               static_cast<unsigned long>(buffer->startPosition),
               static_cast<unsigned long>(buffer->endPosition()), inlineNow ? 1 : 0);
    state.current = nullptr;
    backlogged = HandOff(lock, state, buffer, false) || backlogged;
    // The hand-off may wait without the lock: another writer may have
    // started the file's current buffer meanwhile, and it must not be lost.
    buffer = state.current;
  }
  if (buffer == nullptr) {
    buffer = FennClntWriteBuffer::Create(this, inode);
    buffer->Begin(fid, chunkOffset, fileOffset, NewBufferCompressionType(inode, caller));
    buffer->idleSince = NowSeconds();
    ++state.buffers;
    TESK_TRACE(Client, Debug, "CreateNewBuffer: table: %s, added credentials for user %lld",
               inode->Name().c_str(), static_cast<long long>(creds.uid()));
  }
  buffer->creds = creds;
  // The buffer is filled outside the stripe lock, detached from the file
  // and in hand-off: readers and syncs that overlap it wait for it (and
  // have it flushed), the idle flusher does not see it, other writers start
  // buffers of their own.
  if (state.current == buffer) state.current = nullptr;
  buffer->filling = true;
  buffer->fillEnd = std::max(buffer->endPosition(), pieceEnd);
  buffer->waitedFor = false;
  state.handOff.push_back(buffer);
  lock.unlock();
  TESK_TRACE(Client, Debug, "AddCluster: table: %s, added credentials for user %lld",
             inode->Name().c_str(), static_cast<long long>(creds.uid()));
  if (fillObserver_) fillObserver_(*buffer);
  // A partial first page goes to the prebuf, whole pages become blocks, a
  // partial last page waits in the prebuf for the next write.
  int addError = 0;
  bool flushNow = false;
  uint64_t left = length;
  uint64_t atChunk = chunkOffset;
  uint64_t atFile = fileOffset;
  int next = 0;  // the first entry not yet taken
  // The next `n` bytes to the prebuf: always exactly one entry.
  auto toPrebuf = [&](uint64_t n) {
    const bool pageDone = buffer->CopyIntoPrebuf(
        fid, atFile, static_cast<const char *>(entries[next++].iov_base), static_cast<uint32_t>(n),
        values);
    left -= n;
    atChunk += n;
    atFile += n;
    return pageDone;
  };
  if (usePrebuf && atChunk % kDataPageSize != 0) {
    if (toPrebuf(std::min<uint64_t>(left, kDataPageSize - atChunk % kDataPageSize))) {
      flushNow = buffer->AddPrebufToCluster(left, &addError);
    }
  }
  if (left > 0 && (!usePrebuf || left >= kDataPageSize) && addError == 0) {
    const uint64_t n = usePrebuf ? left / kDataPageSize * kDataPageSize : left;
    int taken = 0;
    for (uint64_t covered = 0; covered < n && next + taken < count; ++taken) {
      covered += entries[next + taken].iov_len;
    }
    flushNow = buffer->AddCluster(entries + next, taken, atChunk, left - n, values, &addError) ||
               flushNow;
    next += taken;
    left -= n;
    atChunk += n;
    atFile += n;
  }
  if (left > 0 && addError == 0) toPrebuf(left);
  lock.lock();
  state.handOff.erase(std::remove(state.handOff.begin(), state.handOff.end(), buffer),
                      state.handOff.end());
  buffer->filling = false;
  // A piece the buffer could not take fails the file; the buffer is sent
  // no more.
  if (addError != 0 && state.writeError == 0) state.writeError = addError;
  // An inline flush hands its end to `done`.
  const bool flushEnds = inlineNow && done != nullptr;
  // Made current again only while nobody waits for it, the file has no
  // other current buffer and no buffer in hand-off overlaps it.
  const bool attach = !buffer->waitedFor && state.current == nullptr &&
                      !OverlapsHandOff(state, buffer->startPosition, buffer->endPosition());
  if (inlineNow || flushNow || addError != 0 || !attach) {
    if (inlineNow) {
      TESK_TRACE(Client, Debug,
                 "AddClustersToBuffer: Flushing inline file %s, offsetInPrimary %lld fid "
                 "%llu.%llu.%llu len %d",
                 inode->Name().c_str(), static_cast<long long>(fileOffset), U(fid.cid()),
                 U(fid.cinum()), U(fid.uniq()), static_cast<int>(length));
    }
    backlogged = HandOff(lock, state, buffer, inlineNow, flushEnds ? done : nullptr,
                         doneData) ||
                 backlogged;
  } else {
    state.current = buffer;
  }
  // Writers wait while the file has too many buffers.
  auto released = [&] { return state.writeError != 0 || state.buffers <= PerFileBufferLimit(); };
  if (!released()) {
    TESK_TRACE(Client, Debug, "Enter throttle for bufs");
    stripe.cond.wait(lock, released);
    TESK_TRACE(Client, Debug, "Exit throttle for bufs");
  }
  *error = state.writeError;
  lock.unlock();
  if (backlogged && *error == 0) {
    TESK_TRACE(Client, Debug, "Enter throttle for bgQueue");
    FlushQueue::Instance().WaitWhileBacklogged();
    TESK_TRACE(Client, Debug, "Exit throttle for bgQueue");
  }
  if (!flushEnds) {
    TESK_TRACE(Client, Debug,
               "*>WBUF Exit AddClustersToBuffer: File %s, offsetInPrimary %lld fid %llu.%llu.%llu",
               inode->Name().c_str(), static_cast<long long>(fileOffset), U(fid.cid()),
               U(fid.cinum()), U(fid.uniq()));
  }
  return flushEnds;
}

void DataPath::WaitForOverlapping(std::unique_lock<std::mutex> &lock, WriteStripe &stripe,
                                  FileWriteState &state, uint64_t start, uint64_t end,
                                  bool inflight) {
  auto overlapping = [&](const std::vector<FennClntWriteBuffer *> &list) {
    for (FennClntWriteBuffer *b : list) {
      if (b->Overlaps(start, end)) return b;
    }
    return static_cast<FennClntWriteBuffer *>(nullptr);
  };
  if (inflight) {
    TESK_TRACE(Client, Debug, "Waiting on inflight writes to complete, startPos %lu endPos %lu ",
               static_cast<unsigned long>(start), static_cast<unsigned long>(end));
  }
  for (;;) {
    const FennClntWriteBuffer *busy = overlapping(state.flushing);
    if (busy != nullptr) {
      TESK_TRACE(Client, Debug, "wb[%lu, %lu] waiting for wb[%lu, %lu] \n",
                 static_cast<unsigned long>(start), static_cast<unsigned long>(end),
                 static_cast<unsigned long>(busy->startPosition),
                 static_cast<unsigned long>(busy->claimedEnd()));
    } else if (inflight) {
      // A buffer in hand-off that is being filled is flushed once full,
      // not made current again.
      FennClntWriteBuffer *pending = overlapping(state.handOff);
      if (pending != nullptr) pending->waitedFor = true;
      busy = pending;
    }
    if (busy == nullptr) return;
    stripe.cond.wait(lock);
  }
}

void DataPath::WaitForInflight(std::unique_lock<std::mutex> &lock, WriteStripe &stripe,
                               FileWriteState &state, uint64_t end) {
  TESK_TRACE(Client, Debug, "Waiting on inflight writes to complete, startPos %lu endPos %lu ",
             0UL, static_cast<unsigned long>(end));
  std::vector<FennClntWriteBuffer *> pending;
  for (FennClntWriteBuffer *b : state.handOff) {
    if (b->startPosition < end) {
      b->waitedFor = true;
      pending.push_back(b);
    }
  }
  const auto inList = [](const std::vector<FennClntWriteBuffer *> &list,
                         const FennClntWriteBuffer *b) {
    return std::find(list.begin(), list.end(), b) != list.end();
  };
  stripe.cond.wait(lock, [&] {
    for (const FennClntWriteBuffer *b : pending) {
      if (inList(state.handOff, b) || inList(state.flushing, b)) return false;
    }
    return true;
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
  // The partial page still in the prebuf goes as the request's last (or
  // only) block, and the pages the output does not use go back.
  int error = 0;
  buffer->AddPrebufToCluster(0, &error);
  if (error != 0 && state.writeError == 0) state.writeError = error;
  buffer->TrimCompressPages();
  state.flushing.push_back(buffer);
  if (AsyncTwin() != nullptr) return EnqueueFlushAsync(lock, buffer, inlineFlush, done, doneData);
  if (!inlineFlush) return FlushQueue::Instance().Enqueue(buffer);
  lock.unlock();
  const int status = FlushWrite(buffer);
  TESK_TRACE(Client, Debug, "Exit EnqueueFlush %s, ret = %lld inline %d",
             buffer->inode_->Name().c_str(),
             static_cast<long long>(status), 1);
  buffer->Release();
  lock.lock();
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
    TESK_TRACE(Client, Debug,
               "FlushWrite begin: File: %s, %lld, len: %lld, fid: %u.%u.%u, off: %lld, wirelen: "
               "%lld, niov %lld",
               buffer->inode_->Name().c_str(), static_cast<long long>(buffer->startPosition),
               static_cast<long long>(buffer->dataBytes()), buffer->fid.cid(),
               buffer->fid.cinum(), buffer->fid.uniq(),
               static_cast<long long>(buffer->chunkOffset),
               static_cast<long long>(buffer->wirelen_), static_cast<long long>(buffer->nsendiov_));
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
    const PlainFid &primary = buffer->inode_->primaryFid();
    TESK_TRACE(Client, Error,
               "FlushWrite failed: File %s, error: %s(%lld), pfid %llu.%llu.%llu, off %lld, fid "
               "%llu.%llu.%llu",
               buffer->inode_->Name().c_str(), ApiCommonErrorString(status),
               static_cast<long long>(status), U(primary.cid), U(primary.cinum), U(primary.uniq),
               static_cast<long long>(buffer->startPosition), U(buffer->fid.cid()),
               U(buffer->fid.cinum()), U(buffer->fid.uniq()));
    if (state.writeError == 0) state.writeError = status;
  } else {
    TESK_TRACE(Client, Debug,
               "FlushWrite done: File: %s, %lld, len: %lld, fid: %llu.%llu.%llu, off: %lld, "
               "wirelen: %lld, niov %lld",
               buffer->inode_->Name().c_str(), static_cast<long long>(buffer->startPosition),
               static_cast<long long>(buffer->dataBytes()), U(buffer->fid.cid()),
               U(buffer->fid.cinum()), U(buffer->fid.uniq()),
               static_cast<long long>(buffer->chunkOffset),
               static_cast<long long>(buffer->wirelen_), static_cast<long long>(buffer->nsendiov_));
  }
  state.flushing.erase(std::remove(state.flushing.begin(), state.flushing.end(), buffer),
                       state.flushing.end());
  --state.buffers;
  stripe.cond.notify_all();
  // Pool pages a local write handed to the server are no longer ours.
  buffer->ReturnPages(buffer->pageOwnership_);
}

int DataPath::FlushBuffers(Inode *inode, const uint64_t *upTo, bool wait) {
  FileWriteState &state = StateOf(inode);
  WriteStripe &stripe = StripeOf(inode->primaryFid());
  std::unique_lock<std::mutex> lock(stripe.mutex);
  while (state.current && (!upTo || state.current->startPosition <= *upTo)) {
    FlushCurrentBuffer(lock, state);
  }
  WaitForInflight(lock, stripe, state, upTo != nullptr ? *upTo : UINT64_MAX);
  if (!wait) return 0;
  // Without a limit, the writes this call must see are those handed off by
  // now: later writes of other threads do not keep it waiting.
  uint64_t limit = 0;
  if (upTo != nullptr) {
    limit = *upTo;
  } else {
    for (const auto *list : {&state.flushing, &state.handOff}) {
      for (const FennClntWriteBuffer *b : *list) limit = std::max(limit, b->claimedEnd());
    }
  }
  // Buffers below the limit still in hand-off are flushed once filled.
  auto below = [&] {
    bool none = true;
    for (FennClntWriteBuffer *b : state.handOff) {
      if (b->startPosition < limit) {
        b->waitedFor = true;
        none = false;
      }
    }
    for (const FennClntWriteBuffer *b : state.flushing) {
      if (b->startPosition < limit) none = false;
    }
    return none;
  };
  stripe.cond.wait(lock, below);
  lock.unlock();
  FlushDeferredMtime(inode);
  lock.lock();
  return state.writeError;
}

void DataPath::CheckIfReadOverlapsWrite(Inode *inode, uint64_t start, uint64_t end,
                                        uint64_t *modCount) {
  FileWriteState &state = StateOf(inode);
  WriteStripe &stripe = StripeOf(inode->primaryFid());
  TESK_TRACE(Client, Debug, "--- Enter CheckIfReadOverlapsWrite --- startPos %lu, endPos %lu",
             static_cast<unsigned long>(start), static_cast<unsigned long>(end));
  std::unique_lock<std::mutex> lock(stripe.mutex);
  // The inode's counter, which every buffered write piece moves.
  if (modCount) *modCount = inode->modCount();
  while (state.current && state.current->Overlaps(start, end)) FlushCurrentBuffer(lock, state);
  WaitForOverlapping(lock, stripe, state, start, end, true);
}

void DataPath::FlushCurrentBuffer(std::unique_lock<std::mutex> &lock, FileWriteState &state) {
  FennClntWriteBuffer *buffer = state.current;
  if (buffer == nullptr) return;
  TESK_TRACE(Client, Debug, "wbuf.startPos %lu, wbuf.endPos %lu",
             static_cast<unsigned long>(buffer->startPosition),
             static_cast<unsigned long>(buffer->endPosition()));
  state.current = nullptr;
  if (HandOff(lock, state, buffer, false) && state.writeError == 0) {
    lock.unlock();
    FlushQueue::Instance().WaitWhileBacklogged();
    lock.lock();
  }
}

int DataPath::CloseInode(Inode *inode, bool flush) {
  int error = 0;
  if (flush) {
    error = FlushBuffers(inode, nullptr, true);
    const int putsError = inode->FlushPutBuffers();
    if (error == 0) error = putsError;
  }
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
