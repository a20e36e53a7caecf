// The sequential-read detector of a tiered file's chunk and the windows
// it opens: offsets are byte offsets in the chunk, MiB numbers offset >> 20.
#pragma once

#include <cstdint>

namespace tesk {

struct TieredReadAheadState {
  static constexpr uint32_t kResetRaSize = 1048576;

  uint64_t tokenNext = 0;   // where the next token read-ahead starts
  uint64_t adviseNext = 0;  // where the next advise read-ahead starts
  uint32_t chunkIdx = 0;
  uint32_t seqHits = 0;     // distinct 128 KiB blocks read in sequence
  uint32_t misses = 0;
  uint32_t raSize = kResetRaSize;
  uint64_t curMiB = 0;
  uint64_t seenMask = 0;    // 8 bits per MiB, bit 0 the first block of curMiB
  uint64_t tokenSpill = 0;  // read-ahead still to do in the next chunk
  uint64_t adviseSpill = 0;
  bool tokenDue = false;
  bool adviseDue = false;

  void Reset() { *this = TieredReadAheadState(); }
  // Updates the detector for a read of [offset, offset + length) of the
  // chunk (length 0: its first byte): only where the read starts counts
  // as a miss, and every 128 KiB block it covers counts as read.
  void Update(uint64_t offset, uint64_t length = 0);
  // The window of the next read-ahead (table by seqHits): look-ahead L in
  // MiB and size S in bytes.
  static void TokenWindow(uint32_t seqHits, uint64_t *lookAheadMiB, uint64_t *size);
  static void AdviseWindow(uint32_t seqHits, uint64_t *lookAheadMiB, uint64_t *size);

 private:
  // Marks the 128 KiB block at `offset`, in the tracked MiB or one of the
  // three after it.
  void Mark(uint64_t offset);
};

}  // namespace tesk
