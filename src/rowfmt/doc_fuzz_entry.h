// Entry points for fuzz targets of the document decoders. Each takes any
// bytes, runs the decoder and, on what decodes, checks that encoding and
// decoding again gives the same thing (a mismatch stops the process).
// They return 0 whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

// Also reads the input as a row cut at a row index entry.
int FuzzDocumentDecode(const uint8_t *data, size_t size);
int FuzzChunkDescriptor(const uint8_t *data, size_t size);
// Versions of one row: a flag byte (reducer options), a count byte, then
// per version a 16-bit length and its bytes. What reduces must encode and
// decode again to the same tree.
int FuzzJsonReduce(const uint8_t *data, size_t size);

}  // namespace tesk
