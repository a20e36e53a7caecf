// The chunk ids of a file for the asynchronous reads and writes: taken from
// the client's file-id map when it knows them; on a miss a read fetches
// the ids of the whole group of 64 chunks and a write allocates the one
// chunk it needs, at the file server of the file, and both keep what they
// found in the map. While one lookup fills a group of the map, others that
// want it are queued on its entry and look again when the fill ends. A
// client without a map is served from the last group this lookup fetched.
#pragma once

#include <cstdint>

#include "async/steps/async_fid_steps.h"
#include "async/async_waiter.h"
#include "fileserver.pb.h"
#include "fs/data_addressing.h"

namespace tesk {

class Inode;

struct ChunkFidLookup {
  WorkItemHeader header{};
  FetchFidsStep fetch;
  fs::FidMsg fetched[kFidMapGroupChunks];
  uint64_t fetchedMask = 0;
  uint8_t pastEnd = 0;
  KrellCall call;
  fs::AllocateFidRequest allocRequest;
  fs::AllocateFidResponse allocReply;
  // The group last found here.
  uint64_t memoFirst = ~0ULL;
  uint64_t memoMask = 0;
  fs::FidMsg memo[kFidMapGroupChunks];
  AsyncWaiter waiter;    // queued on a map entry being filled
  bool claimed = false;  // this lookup fills the map's entry
  bool isUpdate = false;
  fs::CredentialsMsg creds;
  AsyncClient *client = nullptr;
  Inode *inode = nullptr;
  fs::FidMsg primary;
  uint64_t index = 0;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;

  // Forgets what this lookup found (a new operation starts).
  void Reset() { memoFirst = ~0ULL, memoMask = 0; }
};

// Answers for chunk `index` from what is known: true with *out, and *hole
// for a chunk the file does not have (reads only).
bool PeekChunkFid(ChunkFidLookup *lookup, AsyncClient *client, Inode *inode, uint64_t index,
                  bool isUpdate, fs::FidMsg *out, bool *hole);

// Asks the file server of `primary` for chunk `index` (a read: its group;
// a write: an allocation) as the user of `creds`, keeps the answer, then
// completion(user data, 0 or a positive error), never on this call's
// stack; a peek after success answers. When another lookup is filling the
// group in the map, this one waits for it instead of asking too.
void FillChunkFid(ChunkFidLookup *lookup, AsyncClient *client, Inode *inode,
                  const fs::FidMsg &primary, uint64_t index, bool isUpdate,
                  const fs::CredentialsMsg &creds, WorkItemCallback completion, void *user_data);

// The address kinds that `client`'s chunk allocations ask for.
fs::IPType AllocationIpType(AsyncClient *client);
// Hands the container location that an allocation reply carries to the
// client's location cache, under the container of the new chunk.
void TakeAllocatedContainer(AsyncClient *client, const fs::AllocateFidResponse &reply);

// Forgets chunk `index` at file offset `fileOffset` (its id went stale).
void ForgetChunkFid(ChunkFidLookup *lookup, AsyncClient *client, Inode *inode, uint64_t index,
                    uint64_t fileOffset);

}  // namespace tesk
