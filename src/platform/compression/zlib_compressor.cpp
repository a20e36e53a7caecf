/*
 * Compresses and decompresses one chunk with zlib, with the codec's memory confined to the
 * caller's work area. Each call resets the arena, runs zlib in a single Z_FINISH step and ends the
 * stream, then checks that zlib released what it took. Compressed data is built in the staging
 * area and copied out; decompressed data goes straight to the output. A work area must therefore
 * serve one call at a time.
 */
#include "platform/compression/zlib_compressor.h"

#include <zlib.h>

#include "platform/compression/chunk_split.h"
#include "platform/compression/compression_type.h"
#include "platform/compression/zlib_scratch.h"

namespace tesk {

namespace {

// Resetting the arena drops whatever an earlier call left there. The stream is copied out before
// initialisation, since zlib's state refers back to the address of its stream.
z_stream ScratchStream(CompressionWorkArea *area) {
  z_stream stream{};
  stream.zalloc = ZlibScratchAlloc;
  stream.zfree = ZlibScratchFree;
  stream.opaque = ResetZlibScratch(area);
  return stream;
}

}  // namespace

int ZLIBCompressor::Compress(const uint8_t *input, int length,
                             const struct iovec *pieces, int count,
                             uint16_t *compressedLength, uint32_t *checksum,
                             CompressionWorkArea *area) const {
  z_stream stream = ScratchStream(area);
  // These settings need 32 KiB for the window and 32 KiB for hashing and pending output, 65536
  // bytes plus zlib's state, within the arena's 71680.
  int result = deflateInit2(&stream, 6, Z_DEFLATED, 13, 6, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) return result;
  uint8_t *staging = area->bytes + kZlibStagingOffset;
  stream.next_in = const_cast<Bytef *>(input);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = staging;
  stream.avail_out = static_cast<uInt>(kZlibStagingSize);
  result = deflate(&stream, Z_FINISH);
  if (result != Z_STREAM_END) {
    deflateEnd(&stream);
    // Z_OK here means the staging area filled before the stream ended, so it must not reach the
    // caller as success.
    return result == Z_OK ? Z_BUF_ERROR : result;
  }
  const size_t c = stream.total_out;
  result = deflateEnd(&stream);
  CheckZlibScratchBalanced(static_cast<zlibscratch *>(stream.opaque));
  if (result != Z_OK) return result;
  if (c > static_cast<size_t>(CompressedCapacity(length))) return kCompressNoGain;
  // The cast loses nothing: the staging area holds 80928 - 71712 = 9216 bytes at most.
  if (compressedLength != nullptr) *compressedLength = static_cast<uint16_t>(c);
  return CopyIntoPieces(staging, c, pieces, count, checksum);
}

int ZLIBCompressor::Decompress(const struct iovec *pieces, int count,
                               uint8_t *output, int outputLength,
                               CompressionWorkArea *area) const {
  z_stream stream = ScratchStream(area);
  int result = inflateInit(&stream);
  if (result != Z_OK) return result;
  size_t inputLength = 0;
  const uint8_t *input =
      ChunkInput(pieces, count, area->bytes + kZlibStagingOffset,
                 kZlibStagingSize, &inputLength);
  stream.next_in = const_cast<Bytef *>(input);
  stream.avail_in = static_cast<uInt>(inputLength);
  stream.next_out = output;
  // The limit is a whole chunk, not outputLength, so the output buffer must have that much room.
  // Bytes beyond outputLength are left out of the return value.
  stream.avail_out = CompressChunkSize;
  result = inflate(&stream, Z_FINISH);
  if (result != Z_STREAM_END) {
    // Z_BUF_ERROR with no input left means the stream was cut off; with input left, the output was
    // full and the code stays. Z_NEED_DICT is positive and would otherwise look like a length.
    const bool truncated = result == Z_BUF_ERROR && stream.avail_in == 0;
    inflateEnd(&stream);
    return result == Z_NEED_DICT || truncated ? Z_DATA_ERROR : result;
  }
  const uLong total = stream.total_out;
  result = inflateEnd(&stream);
  if (result != Z_OK) return result;
  CheckZlibScratchBalanced(static_cast<zlibscratch *>(stream.opaque));
  if (total < static_cast<uLong>(outputLength)) return kCompressShortChunk;
  return outputLength;
}

}  // namespace tesk
