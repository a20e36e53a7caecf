// The asynchronous layer's steps of tiered read-ahead: advice of a range
// of a backend (stripelet) file started on the layer, so that a read-ahead
// worker goes on at once, and the work area that carries it. The read-ahead
// requests themselves and their road live with the tiered road
// (tier/tiered_read_ahead.h).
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

}  // namespace tesk
