// The LZF codec: literal runs and back-references within an 8 KiB window,
// with output split over up to two pieces and input read from up to two.
#pragma once

#include "platform/compression/base_compressor.h"

namespace tesk {

class LZF final : public BaseCompressor {
 public:
  // The first 16 KiB of the work area hold the hash table. Fails with -7
  // when the output does not save an eighth or does not fit the pieces.
  int Compress(const uint8_t *input, int length, const struct iovec *pieces,
               int count, uint16_t *compressedLength, uint32_t *checksum,
               CompressionWorkArea *area) const override;
  // Decodes the stream (1 to 8191 bytes over one or two pieces) until the
  // output holds `outputLength` bytes, running on to the end of the token
  // that crosses it: the output needs min(outputLength + 264, 8192) bytes.
  // -7 for corrupt input, -52 when the stream ends short.
  int Decompress(const struct iovec *pieces, int count, uint8_t *output,
                 int outputLength, CompressionWorkArea *area) const override;
};

}  // namespace tesk
