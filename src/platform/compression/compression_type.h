// Compression types of file data chunks and the framework's result codes.
#pragma once

#include <cstdint>

#include "platform/error_numbers.h"

namespace tesk {

// The numbers 1 to 3 are those of the file compression type of the wire
// schemas (FCT_LZF, FCT_LZ4, FCT_ZLIB); 0 is the old name of LZF.
enum class CompressionType : int {
  Default = 0,
  Lzf = 1,
  Lz4 = 2,
  Zlib = 3,
  MaxVal = 3,
};

// Largest chunk that is compressed as one piece, and the largest output a
// decompression produces.
constexpr int CompressChunkSize = 8192;

// Negative results of compression and decompression (negated errno values).
constexpr int kCompressBadArgument = -kInvalid;         // unknown type or bad argument
constexpr int kCompressNoGain = -kTooBig;               // no gain, no room, corrupt LZF input
constexpr int kCompressShortChunk = -kInvalidExchange;  // the chunk decoded short

// Largest compressed length of an n-byte chunk: it must save an eighth.
constexpr int CompressedCapacity(int n) { return n - n / 8; }

// "default", "lzf", "lz4", "zlib" or "unknown", by the low byte of `type`.
const char *CompressionTypeName(int type);

// True when both types name the same codec (low bytes, 0 counted as 1).
bool SameCompressionType(int a, int b);

}  // namespace tesk
