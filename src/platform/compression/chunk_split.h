// Moving compressed chunks between pieces and a contiguous staging area.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace tesk {

// Copies `length` bytes into the pieces, filling each before the next, and
// stores their checksum (when `checksum` is not null). -7 when the pieces
// are too short, else 0.
int CopyIntoPieces(const uint8_t *data, size_t length,
                   const struct iovec *pieces, int count, uint32_t *checksum);

// The compressed chunk to decode: read in place from the first piece when it
// is the only piece or longer than the largest compressed chunk; otherwise up
// to `stagingSize` bytes are gathered from the pieces into `staging`.
const uint8_t *ChunkInput(const struct iovec *pieces, int count,
                          uint8_t *staging, size_t stagingSize,
                          size_t *length);

}  // namespace tesk
