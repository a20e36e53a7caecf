// Checks and places the blocks of a read reply in the caller's vector.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/data/io_buffers.h"
#include "fs/data/read_vector.h"
#include "platform/compression/compression.h"
#include "platform/compression/xor_checksum.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The checksum of `length` bytes at `bytes` whose first byte sits at
// position `start` of its page.
uint32_t BlockChecksum(const void *bytes, uint64_t start, uint64_t length) {
  // The pointer moves back by start % 4 and the same amount is passed as the offset, so the sum
  // still covers `bytes` onward but keeps its place within 4-byte words. For start 4098 both
  // shifts are 2.
  const char *base = static_cast<const char *>(bytes);
  return ComputeXorChecksum(base - start % 4, start % 4, length);
}

}  // namespace

// Outside stream mode block i sits in vector[i]; in stream mode the blocks lie back to back across
// the vector, whatever its entry boundaries.
bool VerifyReadCrc(const fs::ReadFileResponse &response, uint64_t pieceOffset, int32_t count,
                   const iovec *vector, bool streamMode) {
  const uint64_t inPage = pieceOffset & kReadPageMask;
  if (!streamMode) {
    // A reply that does not carry the field counts as remote.
    const bool isRemote = !response.has_isremote() || response.isremote();
    const int32_t blocks = std::min(response.blockinfo_size(), count);
    for (int32_t i = 0; i < blocks; ++i) {
      const fs::ReadResponseBlockInfo &info = response.blockinfo(i);
      // Only a local reply's first block lies at its in-page position within the buffer; otherwise
      // the data begins at the start of the entry.
      const uint64_t skip = i == 0 && !isRemote ? inPage : 0;
      // The checksum of a compressed block counts from position 0, wherever the piece begins in
      // the page.
      const uint64_t start = i == 0 && !info.flag3() ? inPage : 0;
      uint32_t sum = 0;
      // A block longer than its entry is never summed, which would read past the buffer; it fails
      // the check with sum 0 in the trace.
      const bool fits = skip + info.num1() <= vector[i].iov_len;
      if (fits)
        sum = BlockChecksum(static_cast<char *>(vector[i].iov_base) + skip, start, info.num1());
      if (!fits || sum != info.num2()) {
        TESK_TRACE(Client, Error,
                   "*** Read: CRC FAILURE on%s block %lld, bad crc %x, expect %x eof(%lld) "
                   "len(%lld) isRemote(%lld)",
                   info.flag3() ? " Compressed" : "", static_cast<long long>(i), sum,
                   info.num2(), static_cast<long long>(response.eof()),
                   static_cast<long long>(info.num1()), static_cast<long long>(isRemote));
        return false;
      }
    }
    return true;
  }
  // One block can touch at most `count` entries, and the minimum of 1 keeps the array from being
  // empty.
  std::vector<iovec> slices(std::max(count, 1));
  int64_t position = 0;
  for (int32_t i = 0; i < response.blockinfo_size(); ++i) {
    const fs::ReadResponseBlockInfo &info = response.blockinfo(i);
    int32_t used = 0;
    const int32_t n = SliceIovecs(static_cast<int32_t>(info.num1()), &used, slices.data(),
                                  static_cast<int32_t>(slices.size()), vector, count, position);
    uint32_t sum = 0;
    // Tracks the position within the block's page across slices, so partial sums combine by XOR.
    // If a block starting at 0 is split after 1001 bytes, the second slice is summed from position
    // 1001, one byte into a word.
    uint64_t at = i == 0 && !info.flag3() ? inPage : 0;
    for (int32_t k = 0; k < n; ++k) {
      sum ^= BlockChecksum(slices[k].iov_base, at, slices[k].iov_len);
      at += slices[k].iov_len;
    }
    // A block that runs past the end of the vector gives fewer bytes than num1 and fails here,
    // even if the sums agree.
    if (static_cast<uint32_t>(used) != info.num1() || sum != info.num2()) {
      TESK_TRACE(Client, Error,
                 "*** Read: CRC FAILURE on%s block %lld, bad crc %x, expect %x eof(%lld) len(%lld)",
                 info.flag3() ? " Compressed" : "", static_cast<long long>(i), sum, info.num2(),
                 static_cast<long long>(response.eof()), static_cast<long long>(info.num1()));
      return false;
    }
    position += used;
  }
  return true;
}

// Block m goes to callerIov[m], so the caller must supply at least as many entries as there are
// blocks. Each iov_len is the room on entry and the bytes delivered on return. After a false
// return, earlier entries may already have been changed.
bool DeliverReadPages(const std::vector<ReadBlockLayout> &blocks, uint64_t padding,
                      const iovec *from, bool direct, bool raw, iovec *callerIov,
                      int32_t callerCount) {
  for (size_t m = 0; m < blocks.size(); ++m) {
    const ReadBlockLayout &block = blocks[m];
    const uint64_t skip = m == 0 ? padding : 0;
    iovec &to = callerIov[m];
    if (direct) {
      // The bytes are already in the caller's buffer, so only the entry is narrowed to them, past
      // the padding.
      to.iov_base = static_cast<char *>(to.iov_base) + skip;
      to.iov_len = block.wireLength;
      continue;
    }
    const char *bytes = static_cast<const char *>(from[m].iov_base) + skip;
    if (!block.compressed || raw) {
      if (block.wireLength > to.iov_len) return false;
      memcpy(to.iov_base, bytes, block.wireLength);
      to.iov_len = block.wireLength;
      continue;
    }
    if (block.dataLength > to.iov_len) return false;
    uint8_t page[kDataPageSize];
    const iovec piece{const_cast<char *>(bytes), block.wireLength};
    // Anything but a full page counts as failure, because the copy below may take its bytes from
    // any part of the page.
    if (DecompressIov(block.compressionType, &piece, 1, page, kDataPageSize, nullptr) !=
        static_cast<int>(kDataPageSize)) {
      return false;
    }
    memcpy(to.iov_base, page + block.pageStart, block.dataLength);
    to.iov_len = block.dataLength;
  }
  // Entries without a block are emptied, so that the lengths add up to what was delivered.
  for (int32_t m = static_cast<int32_t>(blocks.size()); m < callerCount; ++m) {
    callerIov[m].iov_len = 0;
  }
  return true;
}

}  // namespace tesk
