// Turning the stored bytes of a read state into file data: holes zeroed,
// every stored block of an offloaded cluster checked against its
// checksum, and, when the read came through the bounce buffers, blocks
// copied or decompressed into their 8 KiB places.
#include <cstring>

#include "platform/compression/compression.h"
#include "platform/compression/xor_checksum.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tier/road/tiered_road.h"

namespace tesk {

namespace {

constexpr int kLzf = 1;

// Bytes the block takes up in the source list, which is how far the raw position moves past it. A
// block without a record, a plain one, or one of a token that is not offloaded takes a full 8 KiB;
// a compressed one takes just its clen.
uint32_t StoredSize(const TieredTokenParam &token, uint32_t block) {
  if (block >= static_cast<uint32_t>(token.cluster.blockreps_size())) return kTierBlockBytes;
  const auto &rep = token.cluster.blockreps(static_cast<int>(block));
  return token.isOffloaded && rep.compressed() ? rep.clen() : kTierBlockBytes;
}

// XOR checksum of pieces taken as one sequence.
uint32_t Checksum(const std::vector<iovec> &pieces) {
  uint32_t sum = 0;
  size_t at = 0;
  for (const iovec &p : pieces) {
    // The base is moved back by `at` so that base plus offset meets the piece's first byte, while
    // the checksum still learns the piece's position in the whole sequence.
    sum ^= ComputeXorChecksum(static_cast<const char *>(p.iov_base) - at, at, p.iov_len);
    at += p.iov_len;
  }
  return sum;
}

// Zeroes [from, from + length) of the list's bytes.
void ZeroRange(std::vector<iovec> &list, uint64_t from, uint64_t length) {
  std::vector<iovec> part =
      TieredRoad::SliceIovecs(list.data(), static_cast<int>(list.size()), from, length);
  TieredRoad::ZeroIovecs(static_cast<int>(part.size()), part.data());
}

// The block's data into its entry of the destination: copied when stored
// plain, else decompressed. False when it does not decompress or has no
// place.
bool PlaceBlock(const TieredTokenParam &token, int index, uint32_t block,
                const std::vector<iovec> &pieces, std::vector<iovec> &destination,
                uint64_t logical) {
  // A block beyond the cluster's block records counts as plain, in line with StoredSize.
  const bool compressed =
      block < static_cast<uint32_t>(token.cluster.blockreps_size()) &&
      token.cluster.blockreps(static_cast<int>(block)).compressed();
  if (compressed) {
    TESK_TRACE(Client, Debug, "%s: Decompressing Token %d Block %d", "TieredDataProcess", index,
               int(block));
  } else {
    TESK_TRACE(Client, Debug, "%s: memcpy Token %d Block %d", "TieredDataProcess", index,
               int(block));
  }
  // Works because each destination entry is the place of one block: logical 24576 is entry 3.
  // Entries of another layout would send blocks to the wrong place.
  const size_t entry = logical / kTierBlockBytes;
  if (entry >= destination.size()) return false;
  iovec &to = destination[entry];
  if (!compressed) {
    size_t at = 0;
    for (const iovec &p : pieces) {
      if (at >= to.iov_len) break;
      // An entry shorter than the block takes the block's first bytes and the rest is dropped.
      const size_t n = std::min(p.iov_len, to.iov_len - at);
      memcpy(static_cast<char *>(to.iov_base) + at, p.iov_base, n);
      at += n;
    }
    return true;
  }
  // A cluster that names no compression type is taken as kLzf.
  const int type = token.cluster.has_compression() ? token.cluster.compression() : kLzf;
  if (to.iov_len >= kTierBlockBytes) {
    // Anything but exactly one full block of output counts as failure, a shorter result included.
    return DecompressIov(type, pieces.data(), static_cast<int>(pieces.size()),
                         static_cast<uint8_t *>(to.iov_base), kTierBlockBytes,
                         nullptr) == static_cast<int>(kTierBlockBytes);
  }
  // A short entry: the output needs a whole block of room.
  uint8_t page[kTierBlockBytes];
  if (DecompressIov(type, pieces.data(), static_cast<int>(pieces.size()), page, kTierBlockBytes,
                    nullptr) != static_cast<int>(kTierBlockBytes)) {
    return false;
  }
  memcpy(to.iov_base, page, to.iov_len);
  return true;
}

}  // namespace

// Walks the tokens with two positions: `raw` in the stored bytes and `logical` in the file data. A
// compressed block of clen 3000 moves raw by 3000 and logical by 8192. A failure is noted in the
// token's lastErr and in the result, but the walk goes on, so that one call finds every token that
// fails its checks. Returns 0 or -kEio.
int TieredRoad::TieredDataProcess(TieredTokenParam *tokens, int count, std::vector<iovec> &source,
                                  std::vector<iovec> &destination, bool compressed,
                                  int *bytesProduced) {
  TESK_TRACE(Client, Debug, "%s: numToken %d srcIovLen %d destIovLen %d isCompressed %d",
             "TieredDataProcess", count, static_cast<int>(source.size()),
             static_cast<int>(destination.size()), int(compressed));
  uint64_t raw = 0, logical = 0;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    TieredTokenParam &t = tokens[i];
    TESK_TRACE(Client, Debug, "%s: Token %d  startBlockIdx %u numBlocks %u", "TieredDataProcess",
               i, t.startBlockIdx, t.numBlocks);
    if (t.holeLength != 0) {
      // The hole lies behind the token's stored bytes in the source, hence the start at raw +
      // fragLength.
      ZeroRange(source, raw + t.fragLength, t.holeLength);
      if (t.holeLength == t.totalLength) {
        // Through the bounce buffers, the hole's zeros must reach the
        // caller's buffers too.
        if (compressed) ZeroRange(destination, logical, t.totalLength);
        raw += t.totalLength;
        logical += t.totalLength;
        continue;
      }
    }
    for (uint32_t b = t.startBlockIdx; b < t.startBlockIdx + t.numBlocks; ++b) {
      const uint32_t stored = StoredSize(t, b);
      // A token that failed, in its read or at an earlier block here, is not looked at further.
      // Both positions still move past its blocks, or the following tokens would be checked
      // against the wrong bytes.
      if (t.lastErr == 0) {
        std::vector<iovec> pieces =
            SliceIovecs(source.data(), static_cast<int>(source.size()), raw, stored);
        TESK_TRACE(Client, Debug, "%s: clen %d numTmpIov %d rawBytesDone %d", "TieredDataProcess",
                   int(stored), static_cast<int>(pieces.size()), static_cast<int>(raw));
        // Blocks that are not offloaded are neither checked nor placed: TieredDataRead reads them
        // directly into the caller's buffers.
        if (t.isOffloaded) {
          const uint32_t expected =
              b < static_cast<uint32_t>(t.cluster.blockreps_size())
                  ? t.cluster.blockreps(static_cast<int>(b)).crc()
                  : 0;
          // When the source holds fewer bytes than the block needs, the inverted value makes the
          // comparison fail for certain: expected 0x0f gives actual 0xfffffff0. The checksum
          // covers the bytes as stored, so it is taken before decompression.
          const uint32_t actual = IovBytes(pieces) == stored ? Checksum(pieces) : ~expected;
          if (actual != expected) {
            TESK_TRACE(Client, Debug,
                       "%s: CRC FAILURE token %d blockIdx %llu expect %x actual %x frag0 "
                       "%llu.%llu.%llu, off %lld, length %lld frag1 %llu.%llu.%llu, off %lld, "
                       "length %lld",
                       "TieredDataProcess", i, static_cast<unsigned long long>(b), expected, actual,
                       static_cast<unsigned long long>(t.frags[0].fid.cid()),
                       static_cast<unsigned long long>(t.frags[0].fid.cinum()),
                       static_cast<unsigned long long>(t.frags[0].fid.uniq()),
                       static_cast<long long>(t.frags[0].offset),
                       static_cast<long long>(t.frags[0].length),
                       static_cast<unsigned long long>(t.frags[1].fid.cid()),
                       static_cast<unsigned long long>(t.frags[1].fid.cinum()),
                       static_cast<unsigned long long>(t.frags[1].fid.uniq()),
                       static_cast<long long>(t.frags[1].offset),
                       static_cast<long long>(t.frags[1].length));
            t.lastErr = -kEio;
            result = -kEio;
          } else {
            t.lastErr = 0;
          }
          // After the first failure nothing more is placed, as the call fails anyway, but later
          // blocks are still checked to give their tokens the right lastErr.
          if (result == 0 && compressed) {
            if (!PlaceBlock(t, i, b, pieces, destination, logical)) {
              // Stored bytes that checked out but do not decompress are
              // no file data.
              t.lastErr = -kEio;
              result = -kEio;
            }
          }
        }
      }
      raw += stored;
      logical += kTierBlockBytes;
    }
  }
  *bytesProduced = static_cast<int>(logical);
  return result;
}

}  // namespace tesk
