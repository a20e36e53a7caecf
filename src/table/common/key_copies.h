// Small copy helpers of the table layer: owned copies of keys and byte
// slices, the output routine of a row writer that fills a temporary buffer
// of known size, and appending bytes across I/O vectors. Copies come from
// malloc (the caller frees them with free()) or from an arena; a failed
// allocation leaves a null copy.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "table/common/api_common_rows.h"

namespace tesk {

class Arena;

// `*target` becomes a copy of `source` with a zero byte after it; an empty
// source gives null and 0.
void CopyKeyToNewBuffer(KeyBytes *target, KeyBytes source);
// The same with the copy from `arena` when one is given.
void CopyKeyToArena(KeyBytes *target, KeyBytes source, Arena *arena);
// A copy of `length` bytes from `source + offset`, or null when `source` is
// null or `offset` lies beyond `length`.
uint8_t *CopyBytesSlice(const uint8_t *source, uint64_t length, uint64_t offset);
// A copy of `n` bytes with a zero byte after them, or null for a null source.
uint8_t *DupBytesNul(const uint8_t *source, uint64_t n);

// A buffer of known size that a row writer fills front to back.
struct TempByteBuffer {
  uint8_t *base = nullptr;
  uint64_t capacity = 0;
  uint64_t offset = 0;
};
// Row-writer output into a TempByteBuffer (the context). The buffer is
// sized from the encoder's own estimate: running past it is a programming
// error and stops the process.
int CopyTempBytes(void *buffer, const uint8_t *source, size_t length);

// Appends `length` bytes at (*currentIov, *currentOffset) of `iovs`, moving
// to the next vector when one is full. The vectors are sized for what is
// appended: running out of them stops the process.
void CreateIOV(const uint8_t *source, uint64_t length, iovec *iovs, int iovCount,
               int *currentIov, int *currentOffset);

}  // namespace tesk
