// Compression of a whole encoded document: the header stays readable, the
// body after it is compressed in 8192-byte chunks and the header's
// compressed bit is set.
#pragma once

#include <cstdint>

#include "rowfmt/doc_value.h"

namespace tesk {

class Arena;

// The compression type that means "leave uncompressed".
constexpr uint32_t kNoDocCompression = 31;

uint64_t MaxCompressedSize(uint64_t length);

// `out` is `in` itself when the type is 31, the input is shorter than 32 or
// longer than 256 MiB, or it is compressed already; otherwise a new buffer
// from the arena. 0, or 22 when the header does not decode.
int CompressDocument(DocBytes *out, DocBytes in, bool explicitTimes,
                     uint32_t type, Arena *arena);
// Writes the uncompressed form of `in` into `out`; it must hold the header
// plus the body rounded up to a whole chunk. 0, 22 or a decompression error.
int DecompressDocument(DocBytes in, uint8_t *out, uint64_t capacity,
                       uint32_t *length);
// Whether `in` is compressed, and its uncompressed length.
int PeekDocument(DocBytes in, bool *compressed, uint64_t *length);

}  // namespace tesk
