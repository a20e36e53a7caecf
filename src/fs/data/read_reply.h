// Where the blocks of a read reply lie: in the bulk data as it came (after
// decryption) and in the piece's plain bytes. Every length and count of
// the reply is checked against the piece that was asked for and the bulk
// data that arrived, so that nothing is read or written outside them.
#pragma once

#include <cstdint>
#include <vector>

#include "fileserver.pb.h"
#include "platform/error_numbers.h"

namespace tesk {

struct ReadBlockLayout {
  uint64_t wireOffset = 0;   // first byte in the bulk data
  uint32_t wireLength = 0;   // bytes in the bulk data
  uint32_t checksum = 0;     // of the wire bytes
  uint32_t checksumStart = 0;  // position of the first byte in its page
  bool compressed = false;
  int compressionType = 1;
  uint64_t dataOffset = 0;   // first byte in the piece's plain data
  uint32_t dataLength = 0;   // plain bytes the block stands for
  // A compressed block stands for a whole page: where in that page the
  // piece's data starts (the piece's in-page offset for a first block the
  // server started inside its page, else 0).
  uint32_t pageStart = 0;
};

constexpr int kReadReplyMalformed = kEio;

// 0 with the blocks of `reply` for a piece of `pieceLength` bytes starting
// at `pieceOffset` (its position decides the in-page offsets), whose bulk
// data held `bulkLength` bytes; kReadReplyMalformed when the reply claims
// more bytes than were asked for, blocks that do not add up to its byte
// count or to the bulk data, a block crossing its page, or more blocks
// than the piece has pages. A compressed block holds its whole page; only
// the first may start inside it, at the piece's in-page offset.
int LayOutReadBlocks(const fs::ReadFileResponse &reply, uint64_t pieceOffset,
                     uint32_t pieceLength, uint64_t bulkLength,
                     std::vector<ReadBlockLayout> *blocks);

// Whether every block's bytes in `wire` match its checksum (a mismatch is
// logged).
bool ReadChecksumsMatch(const std::vector<ReadBlockLayout> &blocks, const char *wire);

// Places the blocks' plain bytes at `out` (plain blocks are already there
// when `direct`); false when a block does not decompress to its length.
bool DeliverReadBlocks(const std::vector<ReadBlockLayout> &blocks, const char *wire, bool direct,
                       char *out);

}  // namespace tesk
