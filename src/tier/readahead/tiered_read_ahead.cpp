#include "tier/readahead/tiered_read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "admin/container_admin.h"
#include "async/data/async_data_path.h"
#include "async/data/tiered_read_ahead.h"
#include "fs/data/data_path.h"
#include "fs/data/read_ahead.h"
#include "platform/trace.h"
#include "tier/road/tier_file_state.h"
#include "tier/road/tiered_road.h"

namespace tesk {

namespace {

constexpr uint32_t kRegularFile = 1;

std::atomic<bool> g_enabled{true};

// Pieces queued and not yet released, by data path: a data path waits for
// its own before it goes.
struct PiecesInFlight {
  std::mutex mutex;
  std::condition_variable drained;
  std::map<const DataPath *, int> byPath;
};

PiecesInFlight &InFlight() {
  static PiecesInFlight *pieces = new PiecesInFlight;
  return *pieces;
}

// Whether only queued pieces still hold the file (it was closed).
bool ClosedMeanwhile(DataPath *path, Inode *inode) {
  return path->inodes().HeldOnlyByReadAheads(inode);
}

#define TESK_FID_ARGS(f) (f).cid(), (f).cinum(), (f).uniq()

bool Due(bool *due, uint64_t *next, uint64_t curMiB, uint64_t lookAheadMiB, uint64_t size,
         uint64_t *start, uint64_t *length, uint32_t *raSize) {
  if (!*due) return false;
  if (curMiB + lookAheadMiB < (*next >> 20)) return false;
  *start = *next;
  *length = size;
  *raSize = static_cast<uint32_t>(size);
  *next += size;
  *due = false;
  return true;
}

}  // namespace

void SetTieredReadAheadEnabled(bool on) { g_enabled = on; }

void HoldForTieredReadAhead(DataPath *path, Inode *inode) {
  path->inodes().AddReadAheadRef(inode);
  inode->TieredReadAheadQueued();
  PiecesInFlight &pieces = InFlight();
  std::lock_guard<std::mutex> lock(pieces.mutex);
  ++pieces.byPath[path];
}

void WaitForTieredReadAheadsOf(const DataPath *path) {
  PiecesInFlight &pieces = InFlight();
  std::unique_lock<std::mutex> lock(pieces.mutex);
  pieces.drained.wait(lock, [&] { return pieces.byPath.count(path) == 0; });
}

void NoteTieredRead(DataPath *path, Inode *inode, const fs::FidMsg &fid, uint32_t chunkIdx,
                    uint64_t offset, uint64_t length, uint32_t adviseOption) {
  if (!g_enabled.load() || inode->CachedAttr().type != kRegularFile) return;
  TierFileState *state = TierFileStateOf(path, inode);
  uint64_t tokenStart = 0, tokenLength = 0, adviseStart = 0, adviseLength = 0;
  bool token = false, advise = false;
  {
    std::lock_guard<std::mutex> lock(state->raLock);
    TieredReadAheadState &ra = state->readAhead;
    if (ra.chunkIdx < chunkIdx) {
      const uint64_t tokenNext = ra.tokenSpill;
      const uint64_t adviseNext = ra.adviseSpill;
      const uint32_t seqHits = ra.seqHits;
      ra.Reset();
      ra.tokenNext = tokenNext;
      ra.adviseNext = adviseNext;
      ra.seqHits = seqHits;
      ra.chunkIdx = chunkIdx;
    }
    ra.Update(offset, length);
    uint64_t lookAhead = 0, size = 0;
    TieredReadAheadState::TokenWindow(ra.seqHits, &lookAhead, &size);
    token = Due(&ra.tokenDue, &ra.tokenNext, ra.curMiB, lookAhead, size, &tokenStart,
                &tokenLength, &ra.raSize);
    TieredReadAheadState::AdviseWindow(ra.seqHits, &lookAhead, &size);
    advise = Due(&ra.adviseDue, &ra.adviseNext, ra.curMiB, lookAhead, size, &adviseStart,
                 &adviseLength, &ra.raSize);
  }
  if (token) {
    IssueTieredReadAhead(path, inode, fid, chunkIdx, offset, length, tokenStart, tokenLength,
                         adviseOption, true);
  }
  if (advise) {
    IssueTieredReadAhead(path, inode, fid, chunkIdx, offset, length, adviseStart, adviseLength,
                         adviseOption, false);
  }
}

void IssueTieredReadAhead(DataPath *path, Inode *inode, const fs::FidMsg &fid, uint32_t chunkIdx,
                          uint64_t readOffset, uint64_t readLength, uint64_t raOffset,
                          uint64_t raLength, uint32_t adviseOption, bool tokensOnly) {
  const FileAttr attr = inode->CachedAttr();
  const uint64_t s = attr.chunkSize;
  const uint64_t chunkStart = (chunkIdx == 0 ? 0 : chunkIdx - 1) * s;
  if (chunkStart + raOffset >= attr.fileSize) return;
  const uint64_t len = s == 0 ? raLength : std::min(raLength, s - std::min(s, raOffset));
  const char *kind = tokensOnly ? "tokensOnly" : "tokensAndAdvise";
  TESK_TRACE(ReadAhead, Debug, "Issue TRA %s fid %llu.%llu.%llu c:%u Read %llu %u RA %llu %u",
             kind, static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()), chunkIdx,
             static_cast<unsigned long long>(readOffset / 65536), unsigned(readLength / 65536),
             static_cast<unsigned long long>(raOffset / 65536), unsigned(len / 65536));
  if (len > 0) {
    EnqueueTieredReadAhead(path, inode, fid, chunkIdx, raOffset, len, adviseOption, false,
                           tokensOnly, nullptr);
  }
  if (s == 0 || raLength <= len || raOffset + len < s || inode->NoRaSpill()) return;
  if (static_cast<uint64_t>(chunkIdx) * s >= attr.fileSize) return;
  TierFileState *state = TierFileStateOf(path, inode);
  {
    std::lock_guard<std::mutex> lock(state->raLock);
    if (state->readAhead.tokenSpill != 0) return;
    state->readAhead.tokenSpill = raLength - len;
    if (!tokensOnly) state->readAhead.adviseSpill = raLength - len;
  }
  fs::FidMsg next;
  bool hole = false, eof = false;
  if (path->fidMap().GetFidForOffset(inode, static_cast<uint64_t>(chunkIdx) * s, false, &next,
                                     nullptr, &hole, &eof) != 0 ||
      hole || eof || next.cid() == 0) {
    return;
  }
  TESK_TRACE(
      ReadAhead, Debug, "Issue TRA %s fid %llu.%llu.%llu c:%u Read %llu %u RA %llu %u",
      tokensOnly ? "tokensOnly" : "tokensAdvise", static_cast<unsigned long long>(next.cid()),
      static_cast<unsigned long long>(next.cinum()), static_cast<unsigned long long>(next.uniq()),
      chunkIdx + 1, static_cast<unsigned long long>(readOffset / 65536),
      unsigned(readLength / 65536), 0ull, unsigned((raLength - len) / 65536));
  EnqueueTieredReadAhead(path, inode, next, chunkIdx + 1, 0, raLength - len, adviseOption, false,
                         false, nullptr);
}

void EnqueueTieredReadAhead(DataPath *path, Inode *inode, const fs::FidMsg &fid,
                            uint32_t chunkIdx, uint64_t offset, uint64_t length,
                            uint32_t adviseOption, bool stripelet, bool tokensOnly,
                            const fs::CredentialsMsg *creds) {
  const uint32_t uid = GetThreadLocalUid(path->client());
  while (length > 0) {
    HoldForTieredReadAhead(path, inode);
    const uint64_t piece = std::min(length, kTieredRaPieceBytes);
    TESK_TRACE(ReadAhead, Debug, "Enqueing tiered RA %llu %u c:%u",
               static_cast<unsigned long long>(offset / 65536), unsigned(piece / 65536), chunkIdx);
    auto *request = new ReadAheadRequest;
    request->inode = inode;
    request->path = path;
    request->road = TieredReadAheadRoad();
    request->fid = fid;
    request->chunkIndex = chunkIdx;
    request->start = offset;
    request->length = piece;
    request->adviseOption = adviseOption;
    request->stripelet = stripelet;
    request->tokensOnly = tokensOnly;
    request->uid = uid;
    if (creds != nullptr) request->creds = *creds;
    ReadAheadQueue::Instance().Enqueue(request);
    offset += piece;
    length -= piece;
  }
}

void TieredDoReadAhead(DataPath *path, Inode *inode, const fs::FidMsg &fid, uint32_t uid,
                       uint32_t chunkIdx, uint64_t offset, uint64_t length,
                       uint32_t adviseOption, bool tokensOnly) {
  (void)adviseOption;
  const int n = static_cast<int>(((offset % kTierClusterBytes) + length + kTierClusterBytes - 1) /
                                 kTierClusterBytes);
  if (ClosedMeanwhile(path, inode)) return;
  TESK_TRACE(ReadAhead, Debug, ">TieredRA fid %llu.%llu.%llu chunkIdx %u offset %llu length %u",
             static_cast<unsigned long long>(fid.cid()),
             static_cast<unsigned long long>(fid.cinum()),
             static_cast<unsigned long long>(fid.uniq()), chunkIdx,
             static_cast<unsigned long long>(offset), unsigned(length));
  std::vector<TieredTokenParam> clusters(static_cast<size_t>(n));
  TieredRoad road(path);
  bool compressed = false, encrypted = false;
  int error = road.FetchTieredTokens(inode, fid, uid, chunkIdx, offset,
                                     static_cast<uint32_t>(length), clusters.data(), n,
                                     &compressed, &encrypted);
  if (error != 0) {
    TESK_TRACE(ReadAhead, Debug,
               "%s: RA:FetchTieredTokens failed for fid %llu.%llu.%llu uid %u chunkIdx %u offset "
               "%llu length %u err %d",
               "tesk::fs::Inode::TieredDoReadAhead", static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()), uid, chunkIdx,
               static_cast<unsigned long long>(offset), unsigned(length), error);
    return;
  }
  if (tokensOnly || ClosedMeanwhile(path, inode)) return;
  OfflineCidCache &offline = TierFileStateOf(path, inode)->tokens.offline();
  for (TieredTokenParam &t : clusters) {
    if (!t.isOffloaded || t.merged) continue;
    for (int j = 0; j < t.numFrags; ++j) {
      if (ClosedMeanwhile(path, inode)) return;
      TieredFragment &f = t.frags[j];
      if (!offline.IsOffline(f.fid.cid())) {
        road.TieredFragAdvise(inode, f.fid, f.offset, f.length, &f.token, f.tokenExpiryTime, 0);
      }
      if (offline.IsOffline(f.fid.cid())) {
        const int r = road.TieredObjectRA(fid, f.offset, f.length, f.token, f.tokenExpiryTime);
        if (r < 0) {
          TESK_TRACE(ReadAhead, Debug,
                     "%s: TieredObjectRA failed for backend fid %llu.%llu.%llu offset %llu length "
                     "%u err %d",
                     "tesk::fs::Inode::TieredDoReadAhead",
                     static_cast<unsigned long long>(f.fid.cid()),
                     static_cast<unsigned long long>(f.fid.cinum()),
                     static_cast<unsigned long long>(f.fid.uniq()),
                     static_cast<unsigned long long>(f.offset), f.length, r);
        }
      }
    }
  }
  TESK_TRACE(
      ReadAhead, Debug, "<TieredRA fid %llu.%llu.%llu chunkIdx %u offset %llu length %u err %d",
      static_cast<unsigned long long>(fid.cid()), static_cast<unsigned long long>(fid.cinum()),
      static_cast<unsigned long long>(fid.uniq()), chunkIdx,
      static_cast<unsigned long long>(offset), unsigned(length), error);
}

void TieredStripeletAdvise(DataPath *path, Inode *inode, const fs::FidMsg &backendFid,
                           uint64_t offset, uint64_t length, uint32_t) {
  TieredRoad road(path);
  road.TieredFragAdvise(inode, backendFid, offset, static_cast<uint32_t>(length), nullptr, 0, 0);
}

namespace {

void RunOnWorker(ReadAheadRequest *request) {
  if (request->stripelet) {
    if (ClosedMeanwhile(request->path, request->inode)) return;
    TieredStripeletAdvise(request->path, request->inode, request->fid, request->start,
                          request->length, request->adviseOption);
    return;
  }
  TieredDoReadAhead(request->path, request->inode, request->fid, request->uid,
                    request->chunkIndex, request->start, request->length, request->adviseOption,
                    request->tokensOnly);
}

const fs::CredentialsMsg *CredsOf(const ReadAheadRequest *request) {
  return request->creds.ByteSizeLong() != 0 ? &request->creds : nullptr;
}

// Switched to the asynchronous layer: a stripelet's advice starts there
// and FreeReadAheadRequest ends it; token work needs the tiered road's
// blocking requests and runs on the worker (as does a piece of a file
// closed meanwhile, which ends there without a request).
void StartOnLayer(ReadAheadRequest *request) {
  AsyncDataPath *twin = request->path->AsyncTwin();
  if (twin == nullptr || !request->stripelet || ClosedMeanwhile(request->path, request->inode)) {
    RunOnWorker(request);
    FreeReadAheadRequest(request);
    return;
  }
  auto *wa = AllocTieredRaWA();
  request->tieredWork = wa;
  StartStripeletAdvise(twin->client(), request->inode, request->fid, request->start,
                       request->length, request->adviseOption, CredsOf(request),
                       FreeReadAheadRequest, request, wa);
}

void Release(ReadAheadRequest *request) {
  FreeTieredRaWA(static_cast<TieredRaWA *>(request->tieredWork));
  request->tieredWork = nullptr;
  Inode *inode = request->inode;
  DataPath *path = request->path;
  inode->TieredReadAheadDone();
  path->inodes().ReleaseReadAheadRef(inode);
  // The last touch of the data path: a path waiting to go may go now.
  PiecesInFlight &pieces = InFlight();
  std::lock_guard<std::mutex> lock(pieces.mutex);
  if (--pieces.byPath[path] == 0) {
    pieces.byPath.erase(path);
    pieces.drained.notify_all();
  }
}

}  // namespace

const InodeReadAheadRoad *TieredReadAheadRoad() {
  static const InodeReadAheadRoad road{RunOnWorker, StartOnLayer, Release};
  return &road;
}

}  // namespace tesk
