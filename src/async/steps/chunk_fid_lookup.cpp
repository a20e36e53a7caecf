/*
 * Finds the file id of one chunk of a file for a read or a write, with all state in the caller's
 * lookup record. PeekChunkFid answers at once from the record's memo or the client's map. After a
 * miss FillChunkFid enters TakeTurn, which claims the fill in the map, waits for another lookup's
 * fill, or goes straight to Ask. The reply lands in GroupFetched or ChunkAllocated, which first
 * update the memo, then end the claimed map fill, and call the completion last.
 */
#include "async/steps/chunk_fid_lookup.h"

#include "async/async_client.h"
#include "async/steps/grix_comm.h"
#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/data/fid_map.h"
#include "fs/data_request_fill.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint16_t kAllocateFidProc = 19;

uint64_t GroupOf(uint64_t index) { return FidMapGroupStart(index); }

// Merges the ids whose bit is set in `mask` into the memo. Within the same group earlier bits
// stay, so a memoMask of 0b0001 and a mask of 0b0110 give 0b0111; another group first empties the
// memo, since it holds one group at a time.
void Remember(ChunkFidLookup *lookup, uint64_t first, const fs::FidMsg *fids, uint64_t mask) {
  if (lookup->memoFirst != first) {
    lookup->memoFirst = first;
    lookup->memoMask = 0;
  }
  for (uint32_t p = 0; p < kFidMapGroupChunks; ++p) {
    if (mask & (1ULL << p)) lookup->memo[p] = fids[p];
  }
  lookup->memoMask |= mask;
}

void RememberOne(ChunkFidLookup *lookup, uint64_t index, const fs::FidMsg &fid) {
  const uint64_t first = GroupOf(index);
  if (lookup->memoFirst != first) {
    lookup->memoFirst = first;
    lookup->memoMask = 0;
  }
  lookup->memo[index - first] = fid;
  // The position in the group runs up to 63, so the shift must be done on a 64-bit one.
  lookup->memoMask |= 1ULL << (index - first);
}

void GroupFetched(void *data, int32_t result) {
  auto *lookup = static_cast<ChunkFidLookup *>(data);
  TESK_STAMP_STEP(&lookup->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  const uint64_t first = GroupOf(lookup->index);
  if (error == 0) Remember(lookup, first, lookup->fetched, lookup->fetchedMask);
  // A claimed fill must be ended on failure too, because other lookups may be queued on the entry
  // and go on only when it ends.
  if (lookup->claimed) {
    lookup->client->fid_map()->FinishGroupFill(lookup->inode, first, error, lookup->fetched,
                                               lookup->fetchedMask);
  }
  // Comes last: the record belongs to the caller, who may start it again from the completion.
  lookup->completion(lookup->user_data, error);
}

void ChunkAllocated(void *data, int32_t result) {
  auto *lookup = static_cast<ChunkFidLookup *>(data);
  TESK_STAMP_STEP(&lookup->header, kAsyncApiSource);
  int32_t error = Positive(result);
  // `result` tells only how the call went; the reply carries its own status, which is read once
  // the call itself succeeded.
  if (error == 0) error = ReadAllocateFidReply(lookup->allocReply);
  if (error == 0) {
    TakeAllocatedContainer(lookup->client, lookup->allocReply);
    RememberOne(lookup, lookup->index, lookup->allocReply.fid());
  }
  if (lookup->claimed) {
    lookup->client->fid_map()->FinishChunkFill(lookup->inode, lookup->index, error,
                                               lookup->allocReply.fid());
  }
  lookup->completion(lookup->user_data, error);
}

// Sends the request with or without a claim. A read asks for the whole group, so neighbouring
// chunks are answered by the memo later; a write allocates just its own chunk.
void Ask(ChunkFidLookup *lookup) {
  if (!lookup->isUpdate) {
    lookup->fetchedMask = 0;
    lookup->pastEnd = 0;
    FetchFidsForChunks(lookup->client, lookup->primary, GroupOf(lookup->index),
                       kFidMapGroupChunks, lookup->fetched, &lookup->pastEnd,
                       &lookup->fetchedMask, SlotOf(lookup->primary), &lookup->creds,
                       GroupFetched, lookup, &lookup->fetch);
    return;
  }
  FillAllocateFidRequest(lookup->primary, lookup->index, AllocationIpType(lookup->client),
                         lookup->creds, &lookup->allocRequest);
  SendTypedRequestToKrell(&lookup->call, lookup->client->krell_route(), &lookup->primary,
                          kFileServerProgram, kAllocateFidProc, &lookup->allocRequest,
                          &lookup->allocReply, GetTypedReplyStatus<fs::AllocateFidResponse>, true,
                          SlotOf(lookup->primary), false, {}, ChunkAllocated, lookup);
}

void Known(void *data, int32_t) {
  auto *lookup = static_cast<ChunkFidLookup *>(data);
  TESK_STAMP_STEP(&lookup->header, kAsyncApiSource);
  lookup->completion(lookup->user_data, 0);
}

void TakeTurn(ChunkFidLookup *lookup);

// The fill this lookup waited for ended, well or not: it looks again, and
// after a failure asks on its own.
void Resumed(void *data, int32_t) { TakeTurn(static_cast<ChunkFidLookup *>(data)); }

void TakeTurn(ChunkFidLookup *lookup) {
  TESK_STAMP_STEP(&lookup->header, kAsyncApiSource);
  // Reset on each turn, because Resumed can bring the same lookup here again.
  lookup->claimed = false;
  FidMap *map = lookup->client->fid_map();
  // With `claimed` still false the reply handlers leave the map alone, which they must when there
  // is none.
  if (map == nullptr) {
    Ask(lookup);
    return;
  }
  // Filled in completely before ClaimFill, which may queue it and resume it later.
  AsyncWaiter &waiter = lookup->waiter;
  waiter.slot = SlotOf(lookup->primary);
  waiter.resume = Resumed;
  waiter.context = lookup;
  fs::FidMsg known;
  bool hole = false;
  switch (map->ClaimFill(lookup->inode, lookup->index, lookup->isUpdate, &waiter, &known,
                         &hole)) {
    case FidMap::Claim::kKnown:
      // Kept here, so that the caller's peek finds it whatever the map
      // does meanwhile.
      RememberOne(lookup, lookup->index, known);
      // Posted to the slot instead of called, so the completion never runs inside FillChunkFid.
      DispatchToCpu(waiter.slot, Known, lookup, 0, 0, &waiter.header);
      return;
    case FidMap::Claim::kQueued:
      return;
    case FidMap::Claim::kClaimed:
      lookup->claimed = true;
      break;
    // Without a claim the request is still sent, but its answer goes to the memo only.
    case FidMap::Claim::kNoRoom:
      break;
  }
  Ask(lookup);
}

}  // namespace

fs::IPType AllocationIpType(AsyncClient *client) {
  GrixRoute *route = client->grix_route();
  return route != nullptr ? route->ip_type() : fs::INTERNAL_ONLY;
}

void TakeAllocatedContainer(AsyncClient *client, const fs::AllocateFidResponse &reply) {
  GrixRoute *route = client->grix_route();
  if (route == nullptr || !reply.has_cinfo()) return;
  fs::grix::ContainerInfo info = reply.cinfo();
  // InsertContainer files the location under the id inside `info`, so the id is taken from the new
  // chunk itself.
  info.set_cid(static_cast<int32_t>(reply.fid().cid()));
  route->InsertContainer(info, "AllocateFid");
}

bool PeekChunkFid(ChunkFidLookup *lookup, AsyncClient *client, Inode *inode, uint64_t index,
                  bool isUpdate, fs::FidMsg *out, bool *hole) {
  *hole = false;
  const uint64_t position = index - GroupOf(index);
  if (lookup->memoFirst == GroupOf(index) && (lookup->memoMask & (1ULL << position)) != 0) {
    const fs::FidMsg &known = lookup->memo[position];
    // A remembered id with container 0 marks a hole. That answers a read, but a write needs a real
    // chunk, so it goes on to the map and, if that fails, to an allocation.
    if (known.cid() != 0 || !isUpdate) {
      *out = known;
      *hole = known.cid() == 0;
      return true;
    }
  }
  FidMap *map = client->fid_map();
  return map != nullptr && map->Peek(inode, index, isUpdate, out, hole);
}

void FillChunkFid(ChunkFidLookup *lookup, AsyncClient *client, Inode *inode,
                  const fs::FidMsg &primary, uint64_t index, bool isUpdate,
                  const fs::CredentialsMsg &creds, WorkItemCallback completion,
                  void *user_data) {
  TESK_STAMP_STEP(&lookup->header, kAsyncApiSource);
  lookup->client = client;
  lookup->inode = inode;
  // The id and the credentials are copied, as the request may go out only after this call has
  // returned.
  lookup->primary = primary;
  lookup->index = index;
  lookup->completion = completion;
  lookup->user_data = user_data;
  lookup->isUpdate = isUpdate;
  lookup->creds = creds;
  TakeTurn(lookup);
}

void ForgetChunkFid(ChunkFidLookup *lookup, AsyncClient *client, Inode *inode, uint64_t index,
                    uint64_t fileOffset) {
  if (lookup->memoFirst == GroupOf(index)) {
    // Clears this chunk's bit only; the other ids of the group stay usable.
    lookup->memoMask &= ~(1ULL << (index - GroupOf(index)));
  }
  if (FidMap *map = client->fid_map()) map->ClearEntryForOffset(inode, fileOffset);
}

}  // namespace tesk
