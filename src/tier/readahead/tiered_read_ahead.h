// src/tier/readahead: read-ahead of tiered files: the detector and its
// windows (tiered_read_ahead_state.h), the requests and their pieces (this
// header). Uses: tier/road (a piece's token fetch and advice), fs/data,
// fs/inode, async/data, admin, platform.
//
// Read-ahead of a tiered file: each chunk read reports its (block-widened)
// range; a sequential pattern opens windows ahead of the reader for token
// read-aheads (fetch and cache the tokens of the next range) and advise
// read-aheads (fetch them and advise the backend fragments, or read the
// offloaded objects ahead at the gateway). Requests are cut into pieces of
// at most 32 MiB and run by the process's read-ahead workers; a piece
// spills into the next chunk when the window passes the chunk's end.
#pragma once

#include <cstdint>

#include "common.pb.h"

namespace tesk {

class DataPath;
class Inode;
struct InodeReadAheadRoad;

constexpr uint64_t kTieredRaPieceBytes = 32ull << 20;

// Tiered read-ahead of the process, on unless switched off (the benchmark
// compares both).
void SetTieredReadAheadEnabled(bool on);

// What a queued piece holds until its worker has run it: one reference of
// the inode and one count of its read-aheads in flight (given back by the
// road's release).
void HoldForTieredReadAhead(DataPath *path, Inode *inode);
// Waits until no piece queued for `path` is queued or running: a data
// path calls it before it goes. Pieces of files closed meanwhile end
// without a request.
void WaitForTieredReadAheadsOf(const DataPath *path);

// Called by the tiered road for each chunk read of a regular file.
void NoteTieredRead(DataPath *path, Inode *inode, const fs::FidMsg &fid, uint32_t chunkIdx,
                    uint64_t offset, uint64_t length, uint32_t adviseOption);
void IssueTieredReadAhead(DataPath *path, Inode *inode, const fs::FidMsg &fid, uint32_t chunkIdx,
                          uint64_t readOffset, uint64_t readLength, uint64_t raOffset,
                          uint64_t raLength, uint32_t adviseOption, bool tokensOnly);
// Queues [offset, offset + length) of chunk `chunkIdx` in pieces, each
// holding one reference of the inode and one count of its read-aheads in
// flight until a worker has run it.
void EnqueueTieredReadAhead(DataPath *path, Inode *inode, const fs::FidMsg &fid,
                            uint32_t chunkIdx, uint64_t offset, uint64_t length,
                            uint32_t adviseOption, bool stripelet, bool tokensOnly,
                            const fs::CredentialsMsg *creds);
// The workers' two operations (best effort: failures are only logged).
void TieredDoReadAhead(DataPath *path, Inode *inode, const fs::FidMsg &fid, uint32_t uid,
                       uint32_t chunkIdx, uint64_t offset, uint64_t length,
                       uint32_t adviseOption, bool tokensOnly);
void TieredStripeletAdvise(DataPath *path, Inode *inode, const fs::FidMsg &backendFid,
                           uint64_t offset, uint64_t length, uint32_t adviseOption);

// The road of tiered requests on the read-ahead queue: run on the worker;
// while the data path is switched to the asynchronous layer a stripelet's
// advice is started there instead. A request holds one reference of its
// inode and one count of the inode's tiered read-aheads in flight, both
// given back when it is freed.
const InodeReadAheadRoad *TieredReadAheadRoad();

}  // namespace tesk
