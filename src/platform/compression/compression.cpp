/*
 * Checks the arguments of a compression or decompression call and passes it to the codec chosen by
 * type number. Both entry points first settle the work area, then look up the codec, then test the
 * buffers, so the codecs can count on a non-null area and at least one piece.
 */
#include "platform/compression/compression.h"

#include <cerrno>

#include "platform/compression/lz4_compressor.h"
#include "platform/compression/lzf.h"
#include "platform/compression/zlib_compressor.h"

namespace tesk {

namespace {

// The codecs are shared by all threads, so working state belongs in the work area passed to each
// call.
const LZF kLzf;
const LZ4Compressor kLz4;
const ZLIBCompressor kZlib;

const BaseCompressor *CompressorFor(int type) {
  switch (type) {
    // The default type is served by the same codec as Lzf.
    case static_cast<int>(CompressionType::Default):
    case static_cast<int>(CompressionType::Lzf):
      return &kLzf;
    case static_cast<int>(CompressionType::Lz4):
      return &kLz4;
    case static_cast<int>(CompressionType::Zlib):
      return &kZlib;
    default:
      return nullptr;
  }
}

}  // namespace

int CompressBuffer(int type, const uint8_t *input, int length,
                   const struct iovec *pieces, int count,
                   uint16_t *compressedLength, uint32_t *checksum,
                   CompressionWorkArea *area) {
  if (area == nullptr) area = GetCompressionWorkArea();
  // This comes before the argument checks, so a call with bad arguments also gets -ENOMEM when no
  // area can be had.
  if (area == nullptr) return -ENOMEM;
  const BaseCompressor *compressor = CompressorFor(type);
  // A null input is accepted only with length 0.
  if (compressor == nullptr || length < 0 || length > CompressChunkSize ||
      (input == nullptr && length > 0) || pieces == nullptr || count < 1)
    return kCompressBadArgument;
  return compressor->Compress(input, length, pieces, count, compressedLength,
                              checksum, area);
}

int DecompressIov(int type, const struct iovec *pieces, int count,
                  uint8_t *output, int outputLength, CompressionWorkArea *area) {
  if (area == nullptr) area = GetCompressionWorkArea();
  if (area == nullptr) return -ENOMEM;
  const BaseCompressor *compressor = CompressorFor(type);
  // Only the first piece must be non-empty; output may not be null even when outputLength is 0.
  if (compressor == nullptr || pieces == nullptr || count < 1 ||
      pieces[0].iov_len == 0 || output == nullptr || outputLength < 0 ||
      outputLength > CompressChunkSize)
    return kCompressBadArgument;
  return compressor->Decompress(pieces, count, output, outputLength, area);
}

}  // namespace tesk
