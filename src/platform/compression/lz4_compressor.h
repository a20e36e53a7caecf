// LZ4 block codec of compression type 2, by Debian's liblz4.
#pragma once

#include "platform/compression/base_compressor.h"

namespace tesk {

class LZ4Compressor final : public BaseCompressor {
 public:
  int Compress(const uint8_t *input, int length, const struct iovec *pieces,
               int count, uint16_t *compressedLength, uint32_t *checksum,
               CompressionWorkArea *area) const override;
  // Decodes exactly `outputLength` bytes: the pieces may hold more than the
  // block, so the decoder is never asked for more than the chunk holds.
  int Decompress(const struct iovec *pieces, int count, uint8_t *output,
                 int outputLength, CompressionWorkArea *area) const override;
};

// Offset in the work area behind the LZ4 compression state: 16 KiB, or more
// when the library's state is larger.
size_t Lz4RegionOffset();

}  // namespace tesk
