// table/scan: the one table-scan engine of the library (the Scanner with
// its buffers, synchronous and on dispatcher slots) and the common layer's
// scan operations on it. Uses table/common (rows), table/rpc (the scan
// call), table/put (flushing before a fetch) and the tablet cache of
// src/table; table/json reads its scans from here.
//
// One filled fetch of a scanner: the reply's row bytes and an index of its
// rows. Row records point into the bytes; their per-row arrays live in the
// buffer's arena, so a buffer is freed whole at once.
#pragma once

#include <cstdint>
#include <vector>

#include "table/common/api_common_rows.h"

namespace tesk {

class Arena;

namespace fs {
class ScanResponse;
}  // namespace fs

struct ScanBuffer {
  ScanBuffer();
  ~ScanBuffer();
  ScanBuffer(const ScanBuffer &) = delete;
  ScanBuffer &operator=(const ScanBuffer &) = delete;

  char *data = nullptr;   // malloc'ed; grown by the scan call
  uint64_t capacity = 0;  // bytes allocated at data
  uint64_t size = 0;      // bytes of rows at data
  uint64_t memory = 0;    // size plus the arena's bytes once indexed
  Arena *arena;
  std::vector<ScannedRow> rows;
  ScanBuffer *next = nullptr;
};

// Frees a chain of buffers linked through next.
void FreeScanBuffers(ScanBuffer *head);

// Indexes the rows `response` lists, whose bytes are the buffer's data: 0,
// or 22 when the listed sizes do not fit the data or a family has id 0.
int IndexScanRows(const fs::ScanResponse &response, ScanBuffer *buffer);

// Replaces compressed document values by their uncompressed form; a value
// that does not decompress stays as stored and marks its row's decode
// status. 0, or 12 when no room could be had.
int DecompressScanRows(ScanBuffer *buffer);

}  // namespace tesk
