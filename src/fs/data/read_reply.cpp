/*
 * Turns the block list of a read reply into checked offsets, then verifies and unpacks the bulk
 * bytes by them. LayOutReadBlocks comes first: the other two functions index the buffers by its
 * result without bounds checks of their own. Checksums cover the bytes as sent, so they are
 * compared before any decompression.
 */
#include "fs/data/read_reply.h"

#include <algorithm>

#include <cstring>

#include "fs/data/io_buffers.h"
#include "platform/compression/compression.h"
#include "platform/compression/xor_checksum.h"
#include "platform/trace.h"

namespace tesk {

// Returns 0 or kReadReplyMalformed; after a failure `blocks` may hold the entries laid out so far
// and must not be used.
int LayOutReadBlocks(const fs::ReadFileResponse &reply, uint64_t pieceOffset,
                     uint32_t pieceLength, uint64_t bulkLength,
                     std::vector<ReadBlockLayout> *blocks) {
  blocks->clear();
  const uint64_t count = reply.count();
  if (count > pieceLength) return kReadReplyMalformed;
  // Counts pages touched, not pages filled: 2 bytes that straddle a page boundary touch 2 pages.
  // The zero case is separate because the subtraction of 1 could wrap.
  const uint64_t pages =
      pieceLength == 0 ? 0
                       : ((pieceOffset + pieceLength - 1) / kDataPageSize) -
                             pieceOffset / kDataPageSize + 1;
  if (static_cast<uint64_t>(reply.blockinfo_size()) > pages) return kReadReplyMalformed;
  uint64_t wire = 0;
  uint64_t data = 0;
  for (const fs::ReadResponseBlockInfo &info : reply.blockinfo()) {
    ReadBlockLayout block;
    block.wireOffset = wire;
    block.wireLength = info.num1();
    block.checksum = info.num2();
    block.compressed = info.flag3();
    block.compressionType = info.has_num5() ? static_cast<int>(info.num5()) : 1;
    block.dataOffset = data;
    block.checksumStart = static_cast<uint32_t>((pieceOffset + data) % kDataPageSize);
    // A block ends at its page's end or at the end of the data, whichever is nearer. No block's
    // dataLength exceeds this room, so count - data cannot wrap.
    const uint64_t room = std::min<uint64_t>(kDataPageSize - block.checksumStart, count - data);
    // Comparing with what is left, rather than adding to `wire`, avoids overflow; a room of 0
    // means a block after all the data is placed.
    if (room == 0 || block.wireLength > bulkLength - wire) return kReadReplyMalformed;
    if (block.compressed) {
      // The compressed bytes are the whole page's: the piece takes its data
      // from where it starts in that page. Their checksum starts at 0.
      if (block.wireLength == 0 || block.wireLength > kDataPageSize) return kReadReplyMalformed;
      // The in-page start is saved before checksumStart is reset, since delivery needs it to find
      // the piece in the decompressed page.
      block.pageStart = block.checksumStart;
      block.checksumStart = 0;
      block.dataLength = static_cast<uint32_t>(room);
    } else {
      if (block.wireLength == 0 || block.wireLength > room) return kReadReplyMalformed;
      block.dataLength = block.wireLength;
    }
    wire += block.wireLength;
    data += block.dataLength;
    blocks->push_back(block);
  }
  // Both totals must match exactly, so neither surplus bulk bytes nor missing data passes.
  if (wire != bulkLength || data != count) return kReadReplyMalformed;
  return 0;
}

bool ReadChecksumsMatch(const std::vector<ReadBlockLayout> &blocks, const char *wire) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ReadBlockLayout &b = blocks[i];
    const char *bytes = wire + b.wireOffset;
    const uint32_t sum =
        ComputeXorChecksum(bytes - b.checksumStart % 4, b.checksumStart % 4, b.wireLength);
    if (sum != b.checksum) {
      TESK_TRACE(Client, Error,
                 "*** Read: CRC FAILURE on%s block %lld, bad crc %x, expect %x len(%lld)",
                 b.compressed ? " Compressed" : "", static_cast<long long>(i), sum, b.checksum,
                 static_cast<long long>(b.wireLength));
      return false;
    }
  }
  return true;
}

// `out` needs room for the data of all blocks. With `direct`, plain blocks are taken to be in
// place already and only compressed ones are written.
bool DeliverReadBlocks(const std::vector<ReadBlockLayout> &blocks, const char *wire, bool direct,
                       char *out) {
  for (const ReadBlockLayout &b : blocks) {
    if (!b.compressed) {
      if (!direct) memcpy(out + b.dataOffset, wire + b.wireOffset, b.wireLength);
      continue;
    }
    // A whole page is unpacked aside because the piece may want only part of it, and writing it
    // all to `out` could overrun the block's share.
    uint8_t page[kDataPageSize];
    iovec piece{const_cast<char *>(wire + b.wireOffset), b.wireLength};
    const int n = DecompressIov(b.compressionType, &piece, 1, page, kDataPageSize, nullptr);
    if (n != static_cast<int>(kDataPageSize)) return false;
    memcpy(out + b.dataOffset, page + b.pageStart, b.dataLength);
  }
  return true;
}

}  // namespace tesk
