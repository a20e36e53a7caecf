// The road itself: the range chunk by chunk, and one chunk's read through
// its tokens and read states.
#include "tier/road/tiered_road.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "admin/container_admin.h"
#include "cidcache/grix_backoff.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tier/readahead/tiered_read_ahead.h"
#include "tier/road/tier_file_state.h"

namespace tesk {

namespace {

// Positive error numbers that steer the read states of TieredChunkRead. Reads return errors below
// zero, so each is compared negated, as in r == -kTokenRefused.
constexpr int kTokenRefused = kDenied;
constexpr int kOutOfDate = kFault;
constexpr int kBackendOffline = kNoDevice;
// Count of unavailable EC backend reads at which one chunk read reaches its limit. A soft mount
// then moves on to the next state; a hard mount sets the count back by one and keeps trying.
constexpr int kHardMountEcRetries = 10;
constexpr int kSoftMountEcRetries = 3;

// Pad and bounce buffers of one chunk read, given back to the pool
// whatever the way out.
class PoolBuffers {
 public:
  ~PoolBuffers() { Release(); }
  // Gives back what it holds first, so a second Take after a token refetch leaks nothing.
  void Take(int count) {
    Release();
    buffers_.resize(static_cast<size_t>(count));
    AllocIoBuffers(buffers_.data(), count);
  }
  // Clears the list after freeing it, which makes a second call, such as the one from the
  // destructor, do nothing.
  void Release() {
    if (!buffers_.empty()) FreeIoBuffers(buffers_.data(), static_cast<int>(buffers_.size()));
    buffers_.clear();
  }
  std::vector<iovec> &list() { return buffers_; }
  bool empty() const { return buffers_.empty(); }

 private:
  std::vector<iovec> buffers_;
};

// One pool buffer that stands in for a partial first or last block. Take must be called at most
// once per object, since it overwrites the pointer without freeing the old one. Until then get()
// returns null, which the copy-back of the last block uses to tell whether that buffer was in
// play.
class PadBuffer {
 public:
  ~PadBuffer() {
    if (buffer_ != nullptr) FreeIoBuffer(buffer_);
  }
  char *Take() {
    buffer_ = static_cast<char *>(AllocIoBuffer());
    return buffer_;
  }
  char *get() const { return buffer_; }

 private:
  char *buffer_ = nullptr;
};

}  // namespace

TieredRoad::TieredRoad(DataPath *path) : path_(path), client_(path->client()) {}

// The file's first kTierClusterBytes have an index of their own, so later offsets are shifted up
// by one. With a chunk size larger than a cluster, offset 0 gives 0, offset kTierClusterBytes
// gives 1 and offset chunkSize gives 2. A chunk size of zero means a single chunk, index 0.
uint32_t TieredRoad::GetChunkIdxForOffset(uint64_t chunkSize, uint64_t offset) {
  if (chunkSize == 0) return 0;
  if (offset < kTierClusterBytes) return static_cast<uint32_t>(offset / chunkSize);
  return static_cast<uint32_t>(offset / chunkSize + 1);
}

// Cuts bytes [from, from + length) out of the list without copying data: the result points into
// the same memory, but its lengths can be changed without touching the input. For entries of 100
// and 200 bytes, from 120 and length 50, the first is skipped and the second yields 50 bytes
// starting at its byte 20. A list that is too short gives a shorter result.
std::vector<iovec> TieredRoad::SliceIovecs(const iovec *list, int count, uint64_t from,
                                           uint64_t length) {
  std::vector<iovec> out;
  uint64_t at = 0;
  for (int i = 0; i < count && length > 0; ++i) {
    const uint64_t size = list[i].iov_len;
    if (at + size <= from) {
      at += size;
      continue;
    }
    const uint64_t skip = from > at ? from - at : 0;
    const uint64_t take = std::min<uint64_t>(size - skip, length);
    out.push_back({static_cast<char *>(list[i].iov_base) + skip, take});
    length -= take;
    at += size;
  }
  return out;
}

uint64_t TieredRoad::IovBytes(const std::vector<iovec> &list) {
  uint64_t total = 0;
  for (const iovec &v : list) total += v.iov_len;
  return total;
}

void TieredRoad::ZeroIovecs(int count, const iovec *iovs) {
  for (int i = 0; i < count; ++i) memset(iovs[i].iov_base, 0, iovs[i].iov_len);
}

// The cache is part of the per-file state, so the pointer is borrowed and must not be freed.
StripeletTokenCache *TieredRoad::TokensOf(Inode *inode) {
  return &TierFileStateOf(path_, inode)->tokens;
}

bool TieredRoad::HardMount() { return client_->locations()->HardMount(); }

uint32_t TieredRoad::ThreadUid() { return GetThreadLocalUid(client_); }

void TieredRoad::TryAgainBackoff(const char *function, int line, int tries) {
  const bool hard = HardMount();
  TESK_TRACE(Client, Info, "Backoff in function %s at %d numTries %d hardMount %d", function, line,
             tries, int(hard));
  GrixBackoff(tries, hard);
}

// Writes the traces of a zero-second backoff without calling GrixBackoff, so the caller goes on
// without a sleep.
void TieredRoad::TryAgainAtOnce(const char *function, int line) {
  const bool hard = HardMount();
  TESK_TRACE(Client, Info, "Backoff in function %s at %d numTries %d hardMount %d", function, line,
             1, int(hard));
  TESK_TRACE(Cidcache, Debug,
             "GrixBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds", 0LL,
             static_cast<long long>(hard), 0LL);
}

// Returns 0 or a positive error, which the caller negates. The stripe depth stays 0 unless the
// volume is an EC tier.
int TieredRoad::GetEcProps(const fs::FidMsg &chunkFid, bool *isEcTier, uint64_t *stripeDepth) {
  *isEcTier = false;
  *stripeDepth = 0;
  auto *locations = dynamic_cast<CidCacheLocations *>(client_->locations());
  if (locations == nullptr) return 0;  // a direct-mode client knows no tiers
  uint8_t isEc = 0;
  VolumeEcProps props;
  if (const int error = locations->cache().GetEcPropsForCid(chunkFid.cid(), &isEc, &props)) {
    return error;
  }
  *isEcTier = isEc != 0;
  if (*isEcTier) *stripeDepth = props.stripeBytes;
  return 0;
}

// Returns the bytes placed in the caller's list, or a negative error. A failure on a later chunk
// fails the whole call, even if earlier chunks already filled part of the list. backendBytes may
// be null and is added to, not reset.
int64_t TieredRoad::TieredReadRPC(Inode *inode, uint64_t offset, uint32_t length, int iovCount,
                                  iovec *iovs, bool *eof, uint64_t *backendBytes) {
  *eof = false;
  TESK_TRACE(Client, Debug, "%s: reqOff %lld reqLength %lu", "TieredReadRPC",
             static_cast<long long>(offset), static_cast<unsigned long>(length));
  const FileAttr attr = inode->CachedAttr();
  if (attr.fileSize < offset + length) {
    if (offset >= attr.fileSize) {
      TESK_TRACE(Client, Debug,
                 "TieredReadRPC: Attempting to read past end of file for file %s, EOF is at "
                 "offset %lld, request starts at offset %lld",
                 attr.name, static_cast<long long>(attr.fileSize),
                 static_cast<long long>(offset));
      *eof = true;
      return 0;
    }
    // Clips the request to the cached size: size 10000, offset 9000 and length 4000 leave 1000
    // bytes. The cast cannot lose bits, as the remainder is smaller than the old length.
    length = static_cast<uint32_t>(attr.fileSize - offset);
  }
  const uint64_t end = offset + length;
  int64_t total = 0;
  int64_t error = 0;
  uint32_t chunkIdx = 0;
  while (offset < end) {
    chunkIdx = GetChunkIdxForOffset(attr.chunkSize, offset);
    uint64_t inChunk = offset;
    uint64_t piece = end - offset;
    // A piece must not cross from the first cluster into the next chunk index, nor over a chunk
    // boundary. Chunk 1 keeps offsets counted from the file's start, so its first byte read is at
    // kTierClusterBytes, not 0. With a chunk size of zero the file offset is used as it is.
    if (attr.chunkSize != 0) {
      if (offset < kTierClusterBytes) {
        piece = std::min<uint64_t>(piece, kTierClusterBytes - offset);
      } else {
        inChunk = offset % attr.chunkSize;
        piece = std::min<uint64_t>(piece, attr.chunkSize - inChunk);
      }
    }
    fs::FidMsg fid;
    bool hole = false;
    if (const int lookup =
            path_->fidMap().GetFidForOffset(inode, offset, false, &fid, nullptr, &hole, eof)) {
      TESK_TRACE(Client, Debug,
                 "%s: GetFidForOffset failed for file %s, off %lld len %lld, error %lld",
                 "TieredReadRPC", attr.name, static_cast<long long>(offset),
                 static_cast<long long>(piece), static_cast<long long>(lookup));
      error = -lookup;
      break;
    }
    if (*eof) return total;
    // total is also the position in the caller's list, so each piece lands right after the bytes
    // already delivered, including after a short chunk read.
    std::vector<iovec> sliced =
        SliceIovecs(iovs, iovCount, static_cast<uint64_t>(total), piece);
    // A hole has no stored data, so zeros are written and no token or backend is asked.
    if (hole || fid.cid() == 0) {
      ZeroIovecs(static_cast<int>(sliced.size()), sliced.data());
      TESK_TRACE(Client, Debug, "%s: hole chunk lenToRead %d", "TieredReadRPC",
                 static_cast<int>(piece));
      total += static_cast<int64_t>(piece);
      offset += piece;
      continue;
    }
    uint64_t chunkBackendBytes = 0;
    const int64_t r = TieredChunkRead(inode, fid, chunkIdx, inChunk, static_cast<uint32_t>(piece),
                                      static_cast<int>(sliced.size()), sliced.data(), eof,
                                      &chunkBackendBytes);
    // Added before the result is looked at, so bytes fetched by a failed chunk read count too.
    if (backendBytes != nullptr) *backendBytes += chunkBackendBytes;
    if (r > 0) {
      TESK_TRACE(Client, Debug, "%s: err %d", "TieredReadRPC", static_cast<int>(r));
      offset += static_cast<uint64_t>(r);
      total += r;
      continue;
    }
    // Zero bytes without an error would leave offset where it was and loop forever, so it becomes
    // an I/O error.
    error = r == 0 ? -kEio : r;
    TESK_TRACE(Client, Debug,
               "%s: TieredChunkRead failed for file %s, off %lld len %lld chunkIdx %d err %lld",
               "TieredReadRPC", attr.name, static_cast<long long>(offset),
               static_cast<long long>(piece), static_cast<int>(chunkIdx),
               static_cast<long long>(error));
    if (error == -kOutOfDate) {
      // The size or tokens this read used are out of date: stale until
      // fetched again, and fresh attributes for the caller's next try.
      path_->MarkAttributesStale(inode);
      if (const int refresh = path_->RefreshAttributes(inode)) {
        TESK_TRACE(Client, Debug,
                   "GetAttr failed for file %s, off %lld len %lld chunkIdx %d err %lld", attr.name,
                   static_cast<long long>(offset), static_cast<long long>(piece),
                   static_cast<int>(chunkIdx), static_cast<long long>(refresh));
        // A failed refresh replaces the out-of-date error, so the caller sees why fresh attributes
        // could not be had.
        error = -refresh;
      }
    }
    break;
  }
  if (error != 0) {
    TESK_TRACE(Client, Error, "%s Failed for file %s, off %lld len %lld err %lld",
               "TieredReadRPC", attr.name, static_cast<long long>(offset),
               static_cast<long long>(length), static_cast<long long>(error));
    return error;
  }
  if (offset >= attr.fileSize) *eof = true;
  return total;
}

// Reads one piece within a single chunk. The range is widened to whole blocks, tokens are fetched
// for the clusters it touches, and up to four read states are tried until one delivers data that
// TieredDataProcess accepts. Returns the byte count without the padding, or a negative error. It
// may change iov_len in iovs, so the caller passes a sliced copy.
int64_t TieredRoad::TieredChunkRead(Inode *inode, const fs::FidMsg &chunkFid, uint32_t chunkIdx,
                                    uint64_t offset, uint32_t length, int iovCount, iovec *iovs,
                                    bool *eof, uint64_t *backendBytes) {
  bool isEcTier = false;
  uint64_t ecStripeDepth = 0;
  if (const int error = GetEcProps(chunkFid, &isEcTier, &ecStripeDepth)) {
    TESK_TRACE(Client, Debug, "%s: Error in GetECProps %llu.%llu.%llu err:%d", "TieredChunkRead",
               static_cast<unsigned long long>(chunkFid.cid()),
               static_cast<unsigned long long>(chunkFid.cinum()),
               static_cast<unsigned long long>(chunkFid.uniq()), error);
    return -error;
  }
  // The code below relies on this: iovs[0] must exist, and offset + length - 1 must not fall
  // before offset.
  if (iovCount <= 0 || length == 0) return -kInvalid;
  TESK_TRACE(Client, Debug, "TieredChunkRead: reqOff %lld reqLength %lu",
             static_cast<long long>(offset), static_cast<unsigned long>(length));

  // Widened to whole blocks.
  const uint32_t startPad = static_cast<uint32_t>(offset % kTierBlockBytes);
  const uint64_t padStart = offset - startPad;
  const uint32_t tail = (startPad + length) % kTierBlockBytes;
  const uint32_t endPad = tail == 0 ? 0 : kTierBlockBytes - tail;
  const uint32_t padLength = startPad + length + endPad;
  TESK_TRACE(Client, Debug,
             "TieredChunkRead: padStartOff %lld padEndOff %lld padLength %lu sPad %u ePad %u",
             static_cast<long long>(padStart), static_cast<long long>(padStart + padLength),
             static_cast<unsigned long>(padLength), startPad, endPad);

  // A copy whose edge entries are redirected to whole-block buffers, since the caller's memory has
  // no room for the padding. iovs keeps the real destinations for the copy-back at the end.
  std::vector<iovec> work(iovs, iovs + iovCount);
  PadBuffer startBuffer, endBuffer;
  if (startPad != 0) {
    work[0] = {startBuffer.Take(), kTierBlockBytes};
    TESK_TRACE(Client, Debug, "Allocated startIov and replaced pIov[0]");
  }
  const bool twoBlocks = offset / kTierBlockBytes != (offset + length - 1) / kTierBlockBytes;
  // When the range starts and ends in the same block, startBuffer already holds the tail, so no
  // second buffer is taken.
  if (endPad != 0 && (startPad == 0 || twoBlocks)) {
    int at = iovCount - 1;
    // Here the single caller entry holds both edges. Entry 0 is already the start buffer, so the
    // end buffer must be appended rather than replace it.
    if (startPad != 0 && length < kTierBlockBytes && iovCount == 1) {
      work.push_back({});
      at = 1;
    }
    work[static_cast<size_t>(at)] = {endBuffer.Take(), kTierBlockBytes};
    TESK_TRACE(Client, Debug, "Replaced pIov[%d]", at);
  }

  NoteTieredRead(path_, inode, chunkFid, chunkIdx, padStart, padLength, 0);

  // Number of clusters touched, one token each. If clusters were 65536 bytes, padStart 57344 and
  // padLength 16384 would cross a boundary and give 139263 / 65536 = 2.
  const int count =
      static_cast<int>((padLength + padStart % kTierClusterBytes + kTierClusterBytes - 1) /
                       kTierClusterBytes);
  std::vector<TieredTokenParam> tokens(static_cast<size_t>(count));
  // The budget is decremented before it is tested, so count + 1 refetches are allowed: with one
  // token, two. It and ecRetries sit outside the fetch loop so that a refetch does not renew them.
  int refetchBudget = count + 2;
  bool budgetSpent = false;
  int ecRetries = 0;
  const bool hard = HardMount();
  PoolBuffers bounce;
  int64_t result = -kEio;
  bool startPadDone = false, endPadDone = false;

  // Each turn starts with fresh tokens at state 0; only a refused token asks for another turn.
  for (bool fetch = true; fetch;) {
    fetch = false;
    for (TieredTokenParam &token : tokens) token.Reset();
    bool compressed = false, encrypted = false;
    if (const int error = FetchTieredTokens(inode, chunkFid, ThreadUid(), chunkIdx, padStart,
                                            padLength, tokens.data(), count, &compressed,
                                            &encrypted)) {
      TESK_TRACE(Client, Debug,
                 "TieredChunkRead: FetchTieredTokens failed for fid %llu.%llu.%llu chunkIdx %u "
                 "offset %llu length %u err %d eof %d",
                 static_cast<unsigned long long>(chunkFid.cid()),
                 static_cast<unsigned long long>(chunkFid.cinum()),
                 static_cast<unsigned long long>(chunkFid.uniq()), chunkIdx,
                 static_cast<unsigned long long>(offset), length, error, int(*eof));
      return -error;
    }
    TESK_TRACE(Client, Debug, "TieredChunkRead: numToken %d isCompressed %d wireSecurityEnabled %d",
               count, int(compressed), int(encrypted));
    if (compressed || encrypted) bounce.Take(static_cast<int>(work.size()) + 1);
    std::vector<iovec> noCipher;

    int state = 0;
    // State 0 is the first pass, 1 the retry pass, 2 the gateway pass for EC tiers only, and 3 the
    // gateway read with CRC. Reaching 4 means all have failed.
    while (state < 4) {
      TESK_TRACE(Client, Debug, "TieredChunkRead: state %d", state);
      *eof = false;
      if (state == 2 && !isEcTier) {
        TESK_TRACE(Client, Debug, "TieredChunkRead: Skipping non-Crc GW Read for Cache Volume");
        state = 3;
        continue;
      }
      std::vector<iovec> &data = compressed ? bounce.list() : work;
      // Compressed data goes to the bounce buffers first, to be processed into work. Cipher
      // buffers are needed only from state 2 on. With both compression and encryption, bounce is
      // taken by the data, so work serves as the cipher space; with encryption alone it is the
      // other way round.
      std::vector<iovec> &cipher =
          !encrypted || state < 2 ? noCipher : compressed ? work : bounce.list();
      uint32_t bytesDone = 0;
      int r = 0;
      if (state < 3) {
        DataReadPass pass;
        pass.retryPass = state == 1;
        pass.notFirstPass = state != 0;
        pass.compressed = compressed;
        pass.gatewayPass = state == 2;
        pass.ecStripeDepth = ecStripeDepth;
        pass.startPad = startPad;
        pass.endPad = endPad;
        r = TieredDataRead(inode, chunkFid, tokens.data(), count, data, iovs, iovCount, cipher,
                           &bytesDone, eof, backendBytes, pass, &startPadDone, &endPadDone);
      } else {
        r = TieredGWDataReadWithCrc(chunkFid, tokens.data(), count, data, &bytesDone, true,
                                    cipher);
      }
      // A successful read is not enough: if processing rejects the data, the next state reads it
      // again.
      if (r == 0) {
        int produced = 0;
        const int processed =
            TieredDataProcess(tokens.data(), count, data, work, compressed, &produced);
        if (processed == 0) {
          result = produced;
          break;
        }
        TESK_TRACE(Client, Debug, "TieredChunkRead: TieredDataProcess failed! state %d err %d",
                   state, processed);
        ++state;
        continue;
      }
      TESK_TRACE(Client, Debug, "TieredChunkRead: TieredDataRead failed! state %d err %d", state,
                 r);
      // The cached tokens must be dropped before the refetch, and the bounce buffers returned
      // because the new tokens may report other compression or encryption. Once the budget is
      // spent, a refusal only moves on to the next state, which keeps the loop finite.
      if (r == -kTokenRefused) {
        TieredTokenInvalidate(inode, chunkFid, chunkIdx, padStart, padLength, count);
        if (!budgetSpent && --refetchBudget > 0) {
          bounce.Release();
          fetch = true;
          break;
        }
        budgetSpent = true;
        ++state;
      } else if (r == -kOutOfDate) {
        // No further state is tried: the caller has to refresh the attributes first, and
        // recognises this by the error value.
        TieredTokenInvalidate(inode, chunkFid, chunkIdx, padStart, padLength, count);
        return -kOutOfDate;
      } else if (r == -kBackendOffline && state == 0) {
        state = 2;
      } else if (r == -kEcBackendUnavailable && state >= 2) {
        ++ecRetries;
        if (ecRetries == 1) {
          TESK_TRACE(Client, Error,
                     "EC backend read failed as sufficient num of containers are unavailable for "
                     "rebuild, fid %llu.%llu.%llu, retrying ..",
                     static_cast<unsigned long long>(chunkFid.cid()),
                     static_cast<unsigned long long>(chunkFid.cinum()),
                     static_cast<unsigned long long>(chunkFid.uniq()));
        }
        const int limit = hard ? kHardMountEcRetries : kSoftMountEcRetries;
        // On a hard mount the tenth failure sets the count back to 9, which stays below the limit,
        // so this error is retried without end. A soft mount backs off twice and moves on at the
        // third failure.
        if (ecRetries >= limit && hard) ecRetries = limit - 1;
        if (ecRetries < limit) {
          TryAgainBackoff("TieredChunkRead", __LINE__, ecRetries);
          // Resumes at the retry pass rather than state 0, with the same tokens.
          state = 1;
        } else {
          ++state;
        }
      } else {
        ++state;
      }
    }
    if (!fetch && state >= 4) result = -kEio;
  }
  bounce.Release();

  // The count so far includes the padding, which is taken off here. An error is below zero and
  // passes through unchanged. The copy is skipped when the read has flagged the edge as already
  // done.
  if (startPad != 0) {
    if (result > 0) result -= startPad;
    if (result > 0 && !startPadDone) {
      const size_t n = std::min<size_t>(iovs[0].iov_len, kTierBlockBytes - startPad);
      memcpy(iovs[0].iov_base, startBuffer.get() + startPad, n);
      // Only the first block's share is counted here; the end copy below adds its own when one
      // entry holds both edges.
      iovs[0].iov_len = n;
    }
  }
  if (endPad != 0) {
    if (result > 0) result -= endPad;
    if (endBuffer.get() != nullptr && result > 0 && !endPadDone) {
      const size_t n = kTierBlockBytes - endPad;
      if (startPad != 0 && iovCount == 1) {
        // Points just past the bytes from the start buffer. In the 8192-byte example, base - 8000
        // + 8192 is base + 192; the first copy placed 192 bytes, and these 208 complete the 400.
        char *next = static_cast<char *>(iovs[0].iov_base) - startPad + kTierBlockBytes;
        memcpy(next, endBuffer.get(), n);
        iovs[0].iov_len += n;
      } else {
        // The end buffer replaced the last entry, so its useful bytes belong at that entry's
        // start, capped at the entry's length.
        memcpy(iovs[iovCount - 1].iov_base, endBuffer.get(),
               std::min(n, iovs[iovCount - 1].iov_len));
      }
    }
  }
  return result;
}

}  // namespace tesk
