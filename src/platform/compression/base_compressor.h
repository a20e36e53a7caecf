// The codec interface of the compression framework. Each codec has one
// stateless instance shared by all threads.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "platform/compression/work_area.h"

namespace tesk {

class BaseCompressor {
 public:
  // Compresses `length` input bytes into the output pieces, filling each
  // before the next. 0 on success with the compressed length and the
  // checksum of the compressed bytes (either pointer may be null), a negative
  // error otherwise.
  virtual int Compress(const uint8_t *input, int length,
                       const struct iovec *pieces, int count,
                       uint16_t *compressedLength, uint32_t *checksum,
                       CompressionWorkArea *area) const = 0;
  // Decompresses one chunk read from the input pieces into `output` (room
  // for CompressChunkSize bytes). The output length on success, a negative
  // error otherwise.
  virtual int Decompress(const struct iovec *pieces, int count,
                         uint8_t *output, int outputLength,
                         CompressionWorkArea *area) const = 0;

 protected:
  ~BaseCompressor() = default;
};

}  // namespace tesk
