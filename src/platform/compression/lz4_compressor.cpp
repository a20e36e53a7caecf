/*
 * Wraps the LZ4 block functions for single chunks, sharing one work area between the compressor's
 * state at the front and a data region behind it. Compression writes into that region before
 * spreading the result over the pieces; decompression offers it to ChunkInput as space for the
 * input.
 */
#include "platform/compression/lz4_compressor.h"

#include <lz4.h>

#include "platform/compression/chunk_split.h"
#include "platform/compression/compression_type.h"

namespace tesk {

size_t Lz4RegionOffset() {
  static const size_t offset = [] {
    const size_t state = static_cast<size_t>(LZ4_sizeofState());
    // Rounds up to a multiple of 16: a state of 16404 bytes gives 16416.
    const size_t aligned = (state + 15) & ~static_cast<size_t>(15);
    return aligned > 16384 ? aligned : 16384;
  }();
  return offset;
}

int LZ4Compressor::Compress(const uint8_t *input, int length,
                            const struct iovec *pieces, int count,
                            uint16_t *compressedLength, uint32_t *checksum,
                            CompressionWorkArea *area) const {
  const size_t offset = Lz4RegionOffset();
  char *region = reinterpret_cast<char *>(area->bytes + offset);
  const int c = LZ4_compress_fast_extState(
      area->bytes, reinterpret_cast<const char *>(input), region, length,
      static_cast<int>(kCompressionWorkAreaSize - offset), 1);
  // For 8192 input bytes the limit is 7168, so 7169 is refused; LZ4 itself reports failure as 0.
  if (c <= 0 || c > CompressedCapacity(length)) return kCompressNoGain;
  if (compressedLength != nullptr) *compressedLength = static_cast<uint16_t>(c);
  return CopyIntoPieces(reinterpret_cast<const uint8_t *>(region),
                        static_cast<size_t>(c), pieces, count, checksum);
}

int LZ4Compressor::Decompress(const struct iovec *pieces, int count,
                              uint8_t *output, int outputLength,
                              CompressionWorkArea *area) const {
  const size_t offset = Lz4RegionOffset();
  size_t inputLength = 0;
  const uint8_t *input = ChunkInput(pieces, count, area->bytes + offset,
                                    kCompressionWorkAreaSize - offset,
                                    &inputLength);
  const int decoded = LZ4_decompress_safe_partial(
      reinterpret_cast<const char *>(input), reinterpret_cast<char *>(output),
      static_cast<int>(inputLength), outputLength, CompressChunkSize);
  // LZ4 returns a negative number for malformed input, so corrupt and short chunks both end here.
  if (decoded < outputLength) return kCompressShortChunk;
  return outputLength;
}

}  // namespace tesk
