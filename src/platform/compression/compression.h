// The compression framework: one chunk of file data (at most 8192 bytes)
// compressed into caller-supplied pieces, and back. Results: 0 or the output
// length on success; -22 unknown type or bad argument, -7 no gain or no
// room, -52 a chunk that decodes short, or a zlib result code.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "platform/compression/compression_type.h"
#include "platform/compression/work_area.h"

namespace tesk {

// Compresses `length` (0..8192) bytes with the codec of `type` into the
// pieces; stores the compressed length and the checksum of the compressed
// bytes (positions continued across pieces) when the pointers are not null.
// A null work area means the calling thread's own. Returns 0 or a negative
// error; a failure means the caller keeps the chunk uncompressed.
int CompressBuffer(int type, const uint8_t *input, int length,
                   const struct iovec *pieces, int count,
                   uint16_t *compressedLength, uint32_t *checksum,
                   CompressionWorkArea *area);

// Decompresses one chunk from the input pieces (the first one non-empty)
// into `output`, which must hold 8192 bytes whatever `outputLength`
// (0..8192). Returns `outputLength` or a negative error.
int DecompressIov(int type, const struct iovec *pieces, int count,
                  uint8_t *output, int outputLength, CompressionWorkArea *area);

}  // namespace tesk
