/*
 * Splits file offsets into pieces that single data requests can carry, and computes fid map groups
 * and client ids.
 */
#include "fs/data_addressing.h"

namespace tesk {

namespace {

uint32_t CountUpTo(uint64_t offset, uint32_t length, uint64_t end) {
  // `end` must not lie below `offset`, or the unsigned difference wraps; both calls ensure it.
  const uint64_t room = end - offset;
  return room < length ? uint32_t(room) : length;
}

}  // namespace

ChunkRange ChunkRangeFor(uint64_t fileOffset, uint32_t length,
                         uint64_t chunkSize, bool dataInPrimaryFid) {
  ChunkRange range;
  if (dataInPrimaryFid && fileOffset < kPrimaryFidDataBytes) {
    range.inPrimaryFid = true;
    range.offset = fileOffset;
    range.count = CountUpTo(fileOffset, length, kPrimaryFidDataBytes);
    return range;
  }
  if (chunkSize == 0) {
    range.offset = fileOffset;
    range.count = length;
    return range;
  }
  range.chunkIndex = fileOffset / chunkSize;
  range.offset = fileOffset % chunkSize;
  // With 100-byte chunks, offset 250 and length 80 give chunk 2, offset 50, count 50.
  range.count = CountUpTo(range.offset, length, chunkSize);
  return range;
}

uint64_t FidMapGroupStart(uint64_t chunkIndex) {
  // Index 130 gives 130 - 2 = 128.
  return chunkIndex - chunkIndex % kFidMapGroupChunks;
}

uint64_t ReadClientId(uint32_t hostAddress, uint32_t processId) {
  return uint64_t{hostAddress} << 32 | processId;
}

}  // namespace tesk
