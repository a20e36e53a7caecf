// How a file offset is addressed in the data and file-id map requests.
#pragma once

#include <cstdint>

namespace tesk {

// Bytes at the start of a file that lie in its primary fid when the file's
// data starts there.
constexpr uint64_t kPrimaryFidDataBytes = 65536;
// Chunk fids are fetched in aligned groups of this many chunks.
constexpr uint32_t kFidMapGroupChunks = 64;

struct ChunkRange {
  bool inPrimaryFid = false;  // addressed through the primary fid
  uint64_t chunkIndex = 0;    // meaningful when not in the primary fid
  uint64_t offset = 0;        // `offset` of the request
  uint32_t count = 0;         // `count` of the request
};

// The part of a read or write of `length` bytes at `fileOffset` that one
// request can carry: it never crosses the end of a chunk of `chunkSize`
// bytes, nor offset 65536 when the file's data starts in its primary fid.
// A chunk size of 0 (a fragment read) addresses `fileOffset` as it is.
ChunkRange ChunkRangeFor(uint64_t fileOffset, uint32_t length,
                         uint64_t chunkSize, bool dataInPrimaryFid);

// First chunk index of the aligned group that holds `chunkIndex`.
uint64_t FidMapGroupStart(uint64_t chunkIndex);

// The client identifier of read requests: the host's IPv4 address (or a
// 32-bit hash of its IPv6 address) above the process id.
uint64_t ReadClientId(uint32_t hostAddress, uint32_t processId);

}  // namespace tesk
