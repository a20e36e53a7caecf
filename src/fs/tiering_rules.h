// Filling and reading of the stripelet, purge and offload-cookie calls.
// Every copy into a caller's array is bounded by the room the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileserver.pb.h"

namespace tesk {

// A stripelet creation in container `cid`: mode 0666, the owner of `creds`,
// compression off. With `serverChosen` > 0 the server picks that many fids;
// otherwise the `count` fids given are created. `count` is always sent.
void FillCreateStripeletRequest(uint32_t cid, const fs::CredentialsMsg &creds,
                                uint32_t serverChosen, const fs::FidMsg *fids,
                                size_t count, fs::CreateStripeletRequest *request);

// Fills `request` with one stripelet entry per fid, in order. Fails with
// EINVAL, leaving `request` untouched, for an empty list or fids that do not
// all lie in the container of the first.
int FillDeleteStripeletRequest(const fs::FidMsg *fids, size_t count,
                               fs::DeleteStripeletRequest *request);

// Result of a stripelet reply (create or delete): `status` when not 0,
// nothing written; else `*fidCount` is the number of the reply's fids, the
// first `room` of them at most are copied, in order, over `fids`, and
// `*num3` is field 3 (0 when absent).
template <typename StripeletReply>
int ReadStripeletReply(const StripeletReply &reply, fs::FidMsg *fids,
                       uint32_t room, uint32_t *fidCount, int32_t *num3) {
  if (reply.status() != 0) return reply.status();
  *fidCount = static_cast<uint32_t>(reply.fids_size());
  const uint32_t n = *fidCount < room ? *fidCount : room;
  for (uint32_t i = 0; i < n; ++i) fids[i] = reply.fids(static_cast<int>(i));
  *num3 = reply.num3();
  return 0;
}

// Result of a tiered-data purge reply: its status, or ESTALE when the status
// is 0 and the reply names stale containers. At most `room` stale container
// ids are copied, in order, over `staleCids`; `*staleCount` is set to the
// number copied (0 first, so also on failure).
int ReadPurgeReply(const fs::TieredDataPurgeResponse &reply,
                   uint32_t *staleCids, size_t room, size_t *staleCount);

// The offload read cookie of a container: 0 and `*cookie` set when the
// reply's status is 0, else the status (the cookie is not handed out).
int ReadInitiateOffloadReply(const fs::ContainerInitiateOffloadResponse &reply,
                             uint64_t *cookie);

}  // namespace tesk
