// Read-ahead of a range of a tiered file's chunk, as the read-ahead workers
// run it for an inode's request: the chunk's file server is advised that
// the range is needed soon, so that it brings the range back from its tier
// before the reader gets there (advice of a stripelet's backend id
// likewise). While the data path is switched to the asynchronous layer the
// advice is started there and the worker goes on at once; otherwise the
// worker sends it itself. This client keeps no tier access tokens, so a
// request for tokens only has nothing to fetch.
#pragma once

#include <cstdint>

#include "async/steps/async_fid_steps.h"
#include "async/cwa_slab.h"
#include "async/work_area.h"
#include "fs/data/read_ahead.h"

namespace tesk {

class AsyncClient;
class Inode;

struct TieredRaWA {
  WorkItemHeader header{};
  AdviseStep advise;
  WorkItemCallback completion = nullptr;
  void *argument = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(TieredRaWA);
};

// The process's slab of them ("TieredRaWA").
CWASlab<TieredRaWA> &TieredRaSlab();
TieredRaWA *AllocTieredRaWA();
void FreeTieredRaWA(TieredRaWA *wa);

// Advises [start, start + length) of `fid` as needed soon; then
// completion(argument, 0 or the error). `creds` null: the calling
// thread's user. The advise option is handed on for the file server's
// fragment advice, which this client does not send.
void StartStripeletAdvise(AsyncClient *client, Inode *inode, const fs::FidMsg &fid,
                          uint64_t start, uint64_t length, uint32_t adviseOption,
                          const fs::CredentialsMsg *creds, WorkItemCallback completion,
                          void *argument, TieredRaWA *wa);
// The read-ahead of [offset, offset + length) of chunk `chunkIndex`
// (`fid`): with `tokensOnly`, done at once (on the chunk's slot); else its
// advice as above. callback(request, 0 or the error).
void StartTieredRA(AsyncClient *client, Inode *inode, const fs::FidMsg &fid, uint32_t uid,
                   uint32_t chunkIndex, uint64_t offset, uint64_t length, uint32_t adviseOption,
                   bool tokensOnly, const fs::CredentialsMsg *creds, WorkItemCallback callback,
                   void *request, TieredRaWA *wa);

// The road of an inode's read-ahead requests. A request on it holds one
// reference of its inode (from its `path`'s inode table) and one count of
// the inode's tiered read-aheads in flight, both given back when it is
// freed.
const InodeReadAheadRoad *TieredReadAheadRoad();

}  // namespace tesk
