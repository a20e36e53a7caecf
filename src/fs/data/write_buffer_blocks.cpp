// The blocks of a write buffer: pieces of a write become 8 KiB blocks of
// the buffer's request, compressed into the compression pages past the
// first 64 KiB of a chunk, else copied one to a page (or sent from the
// caller's memory for an inline write of an uncompressed file); partial
// pages wait in the prebuf until the page is complete.
#include <algorithm>
#include <cstring>

#include "fs/client/client_settings.h"
#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data/write_request.h"
#include "fs/data_addressing.h"
#include "platform/compression/compression.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The result when output pages or send entries run out in mid-build. FlushRequired tests for room
// beforehand, so this is an error that fails the file, not a request to flush.
constexpr int kInternal = kEio;

bool SameFid(const fs::FidMsg &a, const fs::FidMsg &b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

// Must agree with the test of the same name in write_buffer.cpp: that one decides whether partial
// pages go to the prebuf, this one whether a request may be continued from the middle of a page.
bool Aggregating() { return Settings().aggregateWrites && !Settings().flushUnaligned; }

}  // namespace

// Call once on a buffer from Create, before any piece is added. The count starts at 0 and
// AddCluster advances it, so request.offset() + request.count() is the chunk offset where the next
// block belongs. A type of 0 leaves the compression type unset.
void FennClntWriteBuffer::Begin(const fs::FidMsg &chunkFid, uint64_t offsetInChunk,
                                uint64_t fileOffset, uint32_t type) {
  fid = chunkFid;
  chunkOffset = offsetInChunk;
  startPosition = fileOffset;
  request.Clear();
  *request.mutable_fid() = chunkFid;
  request.set_count(0);
  request.set_offset(offsetInChunk);
  request.set_flag7(true);
  if (type != 0) request.set_compressiontype(type);
}

// Asked before a piece joins the current buffer; true means the buffer has to be handed off first.
// It changes nothing, so the caller may ask again about another buffer.
bool FennClntWriteBuffer::FlushRequired(const fs::FidMsg &pieceFid, uint64_t fileOffset,
                                        uint64_t pieceChunkOffset, uint32_t length) const {
  if (!SameFid(fid, pieceFid)) {
    TESK_TRACE(Client, Debug, "FlushRequired: fids don't match, flush");
    return true;
  }
  // Bytes in the prebuf are not yet in the request's count, so the end of the prebuf decides while
  // it holds any. With 16384 bytes in a request from offset 0 and 100 more in the prebuf, the next
  // piece must start at file offset 16484, although the request still ends at 16384.
  const bool contiguous = prebufLen_ > 0
                              ? fileOffset == prebufStart_ + prebufLen_
                              : pieceChunkOffset == request.offset() + request.count();
  if (!contiguous) {
    TESK_TRACE(Client, Debug, "FlushRequired: req not contigous, flush");
    return true;
  }
  if (!Aggregating() && (request.offset() + request.count()) % kDataPageSize != 0) return true;
  // Either value can be the larger one. A block compressed to 5000 bytes followed by a plain one
  // of 8192 gives a wirelen_ of 13192 but an outputPos_ of 16384, as the plain block starts on a
  // new page. Direct writes move wirelen_ alone.
  if (wirelen_ > kFlushAboveWireBytes || outputPos_ > kFlushAboveWireBytes) {
    TESK_TRACE(Client, Debug, "FlushRequired: wirelen > 64k");
    return true;
  }
  // Send entries are reserved before the piece is accepted, with one more for a waiting prebuf,
  // because AddCluster cannot flush halfway when sendIov_ is full.
  if (nsendiov_ + kCompressPages + (prebufLen_ > 0 ? 1 : 0) > kMaxSendIov) {
    TESK_TRACE(Client, Debug, "FlusherRequired: nsediov reached maximum");
    return true;
  }
  // Widened to 64 bits so that the sum cannot wrap before it is compared.
  if (uint64_t{request.count()} + prebufLen_ + length > kMaxDataBytes) {
    TESK_TRACE(Client, Debug, "FlushRequired: larger write");
    return true;
  }
  return false;
}

// With `join`, bytes that directly follow the last entry in memory extend it, which works even
// when the array is full. False means a new entry was needed and none was left.
bool FennClntWriteBuffer::AddSendEntry(char *base, size_t length, bool join) {
  if (join && nsendiov_ > 0) {
    iovec &last = sendIov_[nsendiov_ - 1];
    if (static_cast<char *>(last.iov_base) + last.iov_len == base) {
      last.iov_len += length;
      return true;
    }
  }
  if (nsendiov_ >= kMaxSendIov) return false;
  sendIov_[nsendiov_++] = {base, length};
  return true;
}

void FennClntWriteBuffer::AddShmIovec(fs::WriteRequestBlockInfo *block, const char *base,
                                      size_t length) {
  // Blocks outside the shared pool carry no shared-memory pieces. For the others `base` must lie
  // in the pool's region, since it is recorded as an offset from the region's start.
  if (!poolPages_) return;
  fs::ShmIovec *piece = block->add_shmiovecs();
  piece->set_offset(static_cast<uint32_t>(base - ShmPagePool::Instance().regionBase()));
  piece->set_len(static_cast<uint32_t>(length));
}

// Appends one compressed block at outputPos_, right behind the previous output. A nonzero return
// makes AddCluster redo its whole call with plain blocks; a return of 0 with `*error` set means
// the send entries ran out, which is final.
int FennClntWriteBuffer::CompressBlock(const iovec &entry, fs::WriteRequestBlockInfo *block,
                                       uint32_t type, int *error) {
  const int page = outputPos_ / static_cast<int>(kDataPageSize);
  const size_t within = outputPos_ % kDataPageSize;
  if (page >= ncompressiov_) return -kTooBig;  // no room: the block goes plain
  // The output may spill into the following page. At outputPos_ 10000 the pieces are the last 6384
  // bytes of page 1 and all of page 2; a result of 7000 bytes is then sent as 6384 + 616, and
  // outputPos_ becomes 17000.
  iovec pieces[2];
  int count = 0;
  pieces[count++] = {static_cast<char *>(compressIov_[page].iov_base) + within,
                     kDataPageSize - within};
  if (page + 1 < ncompressiov_) pieces[count++] = {compressIov_[page + 1].iov_base, kDataPageSize};
  uint16_t length = 0;
  uint32_t checksum = 0;
  const int rc =
      CompressBuffer(static_cast<int>(type), static_cast<const uint8_t *>(entry.iov_base),
                     static_cast<int>(entry.iov_len), pieces, count, &length, &checksum, nullptr);
  if (rc != 0) return rc;
  block->set_len(length);
  block->set_compressed(true);
  block->set_checksum(checksum);
  // The compressed bytes on the wire, cut where they cross into the next
  // page.
  size_t left = length;
  for (int i = 0; i < count && left > 0; ++i) {
    const size_t take = std::min(left, pieces[i].iov_len);
    char *base = static_cast<char *>(pieces[i].iov_base);
    if (!AddSendEntry(base, take, true)) {
      *error = kInternal;
      return 0;
    }
    AddShmIovec(block, base, take);
    left -= take;
  }
  outputPos_ += length;
  return 0;
}

// Turns whole entries into blocks of the request. `remaining` counts the bytes of the caller's
// piece still to be placed after this call. True asks for a flush, but is also returned on
// failure, so `*error` must be checked first; the request is then incomplete and must not be sent.
bool FennClntWriteBuffer::AddCluster(const iovec *entries, int count, uint64_t offsetInChunk,
                                     uint64_t remaining, const WriteCallerValues &caller,
                                     int *error) {
  uint64_t length = 0;
  for (int i = 0; i < count; ++i) length += entries[i].iov_len;
  TESK_TRACE(
      Client, Debug,
      "*>WBUF Enter AddCluster: File %s, offsetInPrimary %lld len %lld fid %u.%u.%u off %lld",
      inode_->Name().c_str(), static_cast<long long>(startPosition), static_cast<long long>(length),
      fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(offsetInChunk));
  // Fixed for the request by Begin, so its compressed blocks share one type whatever later callers
  // pass.
  const uint32_t type = request.compressiontype();
  const bool fileCompresses = WriteCompressionTypeOf(inode_->CachedAttr()) != 0;
  bool compress =
      offsetInChunk >= kPrimaryFidDataBytes && (caller.given ? caller.compress : fileCompresses);
  // An inline write of an uncompressed file is sent from the caller's
  // memory, which stays put until the write is done.
  const bool direct = !fileCompresses && caller.inlineFlush;
  if (direct) compress = false;
  if (direct) {
    TESK_TRACE(Client, Debug,
               "AddCluster: Using the direct write pages for file %s fid %u.%u.%u off %lld",
               inode_->Name().c_str(),
               fid.cid(), fid.cinum(), fid.uniq(), static_cast<long long>(offsetInChunk));
    bool inPool = true;
    for (int i = 0; i < count; ++i)
      inPool = inPool && ShmPagePool::Instance().Contains(entries[i].iov_base);
    // A single entry outside the pool turns shared-memory pieces off for the whole call. This has
    // to be settled before the loop, where AddShmIovec reads it.
    poolPages_ = inPool;
  } else if (ncompressiov_ == 0) {
    // Pages are obtained by the first call that needs output space and serve the later ones too.
    // Unless the pool yields the full set, private buffers are used, and poolPages_ records which
    // kind ReturnPages has to give back.
    if (ShmPagePool::Instance().AllocPages(compressIov_, kCompressPages) == kCompressPages) {
      poolPages_ = true;
    } else {
      AllocIoBuffers(compressIov_, kCompressPages);
      poolPages_ = false;
    }
    ncompressiov_ = kCompressPages;
  }
  // What a failing compressor rolls back to: the call is then made again
  // with every block plain and marked.
  const int32_t sendAtEntry = nsendiov_;
  const int32_t wireAtEntry = wirelen_;
  const int32_t outputAtEntry = outputPos_;
  const int blocksAtEntry = request.blockinfo_size();
  // Saved by value because a compressed block may have been joined to this entry. If it held 3000
  // bytes and grew to 5000, resetting nsendiov_ alone would leave the extra 2000 bytes in the send
  // list.
  const iovec lastAtEntry = nsendiov_ > 0 ? sendIov_[nsendiov_ - 1] : iovec{};
  bool blockFlag = caller.given && caller.blockFlag;
  for (int i = 0; i < count; ++i) {
    const iovec &entry = entries[i];
    uint64_t at = offsetInChunk;
    for (int k = 0; k < i; ++k) at += entries[k].iov_len;
    // Only whole, aligned pages are compressed. Once cleared, the flag stays off for the remaining
    // entries of this call.
    if (at % kDataPageSize != 0 || entry.iov_len % kDataPageSize != 0) compress = false;
    fs::WriteRequestBlockInfo *block = request.add_blockinfo();
    if (compress) {
      if (CompressBlock(entry, block, type, error) != 0) {
        while (request.blockinfo_size() > blocksAtEntry) request.mutable_blockinfo()->RemoveLast();
        nsendiov_ = sendAtEntry;
        if (nsendiov_ > 0) sendIov_[nsendiov_ - 1] = lastAtEntry;
        wirelen_ = wireAtEntry;
        outputPos_ = outputAtEntry;
        compress = false;
        blockFlag = true;
        // The loop's increment brings this back to 0, so the entries already compressed are added
        // again as plain blocks. With `compress` now off, this restart happens at most once per
        // call.
        i = -1;
        continue;
      }
      if (*error != 0) return true;
    } else {
      if (blockFlag) block->set_flag2(true);
      block->set_len(static_cast<uint32_t>(entry.iov_len));
      block->set_compressed(false);
      block->set_checksum(WriteBlockChecksum(static_cast<const char *>(entry.iov_base),
                                             entry.iov_len, at));
      char *bytes = static_cast<char *>(entry.iov_base);
      if (!direct) {
        // A plain block starts on a page of its own: after compressed output ending at 5000,
        // outputPos_ moves up to 8192 and the copy goes to page 1.
        outputPos_ = static_cast<int32_t>((outputPos_ + kDataPageSize - 1) / kDataPageSize *
                                          kDataPageSize);
        const int page = outputPos_ / static_cast<int>(kDataPageSize);
        if (page >= ncompressiov_) {
          *error = kInternal;
          return true;
        }
        bytes = static_cast<char *>(compressIov_[page].iov_base);
        std::memcpy(bytes, entry.iov_base, entry.iov_len);
        outputPos_ += static_cast<int32_t>(entry.iov_len);
      }
      if (!AddSendEntry(bytes, entry.iov_len, false)) {
        *error = kInternal;
        return true;
      }
      AddShmIovec(block, bytes, entry.iov_len);
    }
    wirelen_ += static_cast<int32_t>(block->len());
  }
  // The count grows by the uncompressed length while wirelen_ grows by the stored one, so an
  // 8192-byte page compressed to 5000 adds 8192 here. The contiguity test in FlushRequired relies
  // on that.
  request.set_count(request.count() + static_cast<uint32_t>(length));
  TESK_TRACE(Client, Debug,
             "*>WBUF Exit AddCluster: File %s, offsetInPrimary %lld len %lld fid %u.%u.%u off %lld "
             "wirelen %lld, niov %lld",
             inode_->Name().c_str(), static_cast<long long>(startPosition),
             static_cast<long long>(length), fid.cid(),
             fid.cinum(), fid.uniq(), static_cast<long long>(offsetInChunk),
             static_cast<long long>(wirelen_), static_cast<long long>(nsendiov_));
  // No flush is asked for while part of the piece is still to come. A request that is already
  // large enough is then caught by FlushRequired at the next piece.
  return remaining == 0 && (wirelen_ > kFlushAboveWireBytes || !Settings().aggregateWrites);
}

// Adds bytes directly behind those already waiting and returns true when they reach the page's
// end. The piece must not cross that end, or the copy would overrun the prebuf; AddToBufferSteps
// cuts it accordingly.
bool FennClntWriteBuffer::CopyIntoPrebuf(const fs::FidMsg &pieceFid, uint64_t fileOffset,
                                         const char *data, uint32_t length,
                                         const WriteCallerValues &caller) {
  if (prebuf_ == nullptr) prebuf_ = static_cast<char *>(AllocIoBuffer());
  // The first piece of a page sets its start and the caller values used later; pieces that extend
  // the page do not change them.
  if (prebufLen_ == 0) {
    prebufStart_ = fileOffset;
    prebufFid_ = pieceFid;
    replay_ = {caller.given, caller.compress, caller.compressionType != 0, caller.blockFlag};
  }
  std::memcpy(prebuf_ + fileOffset % kPrebufSize, data, length);
  prebufLen_ += length;
  return (prebufStart_ + prebufLen_) % kPrebufSize == 0;
}

// Moves the waiting bytes into the request as one block, whether or not the page is complete.
// HandOff calls it unconditionally, so an empty prebuf is simply no work.
bool FennClntWriteBuffer::AddPrebufToCluster(uint64_t remaining, int *error) {
  TESK_TRACE(Client, Debug, "--- Enter %s --- %u.%u.%u",
             "tesk::fs::FennClntWriteBuffer::AddPrebufToCluster", prebufFid_.cid(),
             prebufFid_.cinum(), prebufFid_.uniq());
  if (prebufLen_ == 0) return false;
  const iovec entry{prebuf_ + prebufStart_ % kPrebufSize, prebufLen_};
  // The prebuf continues the request in its chunk.
  const uint64_t at = request.offset() + request.count();
  WriteCallerValues caller;
  caller.given = replay_.given;
  caller.compress = replay_.compress;
  caller.blockFlag = replay_.typeGiven;
  const bool flush = AddCluster(&entry, 1, at, remaining, caller, error);
  // Emptied even after an error, so that the call in HandOff does not add the same bytes a second
  // time.
  prebufLen_ = 0;
  return flush;
}

void FennClntWriteBuffer::TrimCompressPages() {
  // The page holding outputPos_ counts as used: 20000 gives 20000 / 8192 + 1 = 3, pages 0 to 2.
  // HandOff adds the prebuf first, as that block may need one more page.
  const int used = outputPos_ / static_cast<int>(kDataPageSize) + 1;
  if (ncompressiov_ <= used) return;
  if (poolPages_) {
    ShmPagePool::Instance().FreePages(compressIov_ + used, ncompressiov_ - used);
  } else {
    FreeIoBuffers(compressIov_ + used, ncompressiov_ - used);
  }
}

// Private buffers are freed in either case; pool pages only if still owned, otherwise they are
// just forgotten. Resetting the count makes a repeated call do nothing, which matters because both
// FinishFlush and Release call this.
void FennClntWriteBuffer::ReturnPages(bool ownsPoolPages) {
  if (ncompressiov_ == 0) return;
  if (!poolPages_) {
    FreeIoBuffers(compressIov_, ncompressiov_);
  } else if (ownsPoolPages) {
    ShmPagePool::Instance().FreePages(compressIov_, ncompressiov_);
  }
  for (iovec &page : compressIov_) page = {nullptr, 0};
  ncompressiov_ = 0;
}

}  // namespace tesk
