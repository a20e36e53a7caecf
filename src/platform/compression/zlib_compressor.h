// zlib codec of compression type 3, by Debian's zlib. All of zlib's memory
// comes from an arena inside the work area.
#pragma once

#include "platform/compression/base_compressor.h"

namespace tesk {

class ZLIBCompressor final : public BaseCompressor {
 public:
  // Deflates (level 6, 8 KiB window, memory level 6) into the staging area,
  // then copies into the pieces; -5 when the staging area is too small.
  int Compress(const uint8_t *input, int length, const struct iovec *pieces,
               int count, uint16_t *compressedLength, uint32_t *checksum,
               CompressionWorkArea *area) const override;
  // Inflates any zlib stream; -3 for corrupt, truncated or dictionary
  // streams, -52 when it holds fewer than `outputLength` bytes.
  int Decompress(const struct iovec *pieces, int count, uint8_t *output,
                 int outputLength, CompressionWorkArea *area) const override;
};

}  // namespace tesk
