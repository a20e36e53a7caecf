/*
 * Copies compressed data out to a list of pieces, or gathers it from them into one contiguous run
 * for a decoder. Both directions take the pieces in order and use the low 32 bits of each length.
 */
#include "platform/compression/chunk_split.h"

#include <algorithm>
#include <cstring>

#include "platform/compression/compression_type.h"
#include "platform/compression/xor_checksum.h"

namespace tesk {

int CopyIntoPieces(const uint8_t *data, size_t length,
                   const struct iovec *pieces, int count, uint32_t *checksum) {
  size_t done = 0;
  for (int i = 0; i < count && done < length; ++i) {
    const size_t here =
        std::min(length - done, static_cast<size_t>(
                                    static_cast<uint32_t>(pieces[i].iov_len)));
    std::memcpy(pieces[i].iov_base, data + done, here);
    done += here;
  }
  // By now the pieces are already filled: 10 bytes into two pieces of 4 write 8, then fail with
  // the checksum left unset.
  if (done < length) return kCompressNoGain;
  if (checksum != nullptr) *checksum = ComputeXorChecksum(data, 0, length);
  return 0;
}

const uint8_t *ChunkInput(const struct iovec *pieces, int count,
                          uint8_t *staging, size_t stagingSize,
                          size_t *length) {
  const size_t first = static_cast<uint32_t>(pieces[0].iov_len);
  // Reading in place avoids a copy, and any later pieces are ignored. The first piece is read
  // before the count is looked at, so callers must pass at least one.
  if (count == 1 || first > static_cast<size_t>(CompressedCapacity(CompressChunkSize))) {
    *length = first;
    return static_cast<const uint8_t *>(pieces[0].iov_base);
  }
  const size_t limit = std::min<size_t>(stagingSize, CompressChunkSize);
  size_t done = 0;
  for (int i = 0; i < count && done < limit; ++i) {
    const size_t here = std::min(
        limit - done, static_cast<size_t>(static_cast<uint32_t>(pieces[i].iov_len)));
    std::memcpy(staging + done, pieces[i].iov_base, here);
    done += here;
  }
  *length = done;
  return staging;
}

}  // namespace tesk
