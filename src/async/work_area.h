// src/async: the core of the asynchronous layer: work areas and the rules
// they follow, their slabs and the slab registry, suspended operations, the
// asynchronous worker pool, the large-page pool, pass-through requests, the
// open file handed to a host and what the layer needs of a client. Above
// it, in order: async/steps (the senders to the file and location servers
// and the steps built on them), async/data (the data path's asynchronous
// twins), async/api (the entry points and their work areas) and async/host
// (the embedding host's table, bootstrap and raw messages). The core's only
// upward use is the registry taking the makers of async/api's slabs.
//
// Rules every work area (WA) of the asynchronous layer follows: a
// WorkItemHeader first, stamped by every step that runs on it; the three
// slab links last; and the plain id and credential records of the
// asynchronous API with their conversions to the wire messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common.pb.h"
#include "rpc/runtime/dispatch.h"
#include "security.pb.h"

namespace tesk {

// Header bit 0: the record is in use by a step; bits 1 and 2 belong to the
// dispatcher and are cleared by every step.
constexpr uint32_t kWorkAreaInUse = 0x1;
constexpr uint32_t kWorkAreaDispatchBits = 0x6;

// Marks `header` as worked on by the step at (file, line). The words are
// stored whole (relaxed): the in-flight dump reads them from another thread.
inline void StampStep(WorkItemHeader *header, const char *file, int line) {
  const uint32_t state = __atomic_load_n(&header->state, __ATOMIC_RELAXED);
  __atomic_store_n(&header->state, (state & ~kWorkAreaDispatchBits) | kWorkAreaInUse,
                   __ATOMIC_RELAXED);
  __atomic_store_n(&header->line, line, __ATOMIC_RELAXED);
  __atomic_store_n(&header->file, file, __ATOMIC_RELAXED);
}
#define TESK_STAMP_STEP(header, file) ::tesk::StampStep((header), (file), __LINE__)

// Module names stamped into headers.
extern const char kAsyncApiSource[];   // entry points and trampolines
extern const char kAsyncProcSource[];  // worker-pool jobs
extern const char kKrellCommSource[];  // sending to the file servers
extern const char kGrixCommSource[];   // sending to the location server

// The last members of every WA type a slab hands out, in this order: the
// link of the slab's cache, then the in-use neighbours toward the newest and
// the oldest end.
#define TESK_WORK_AREA_SLAB_LINKS(Type) \
  Type *slab_link = nullptr;            \
  Type *in_use_newer = nullptr;         \
  Type *in_use_older = nullptr

// The plain file id of the asynchronous API.
struct FidRecord {
  uint32_t cid;
  uint32_t cinum;
  uint32_t uniq;
};

constexpr int kAsyncCredGroups = 16;

// The plain credentials of the asynchronous API; gidCount -1: none given.
struct AsyncCredBlock {
  uint32_t uid;
  int32_t gidCount;
  uint32_t gids[kAsyncCredGroups];
};
static_assert(sizeof(AsyncCredBlock) == 72, "the block is 72 bytes");

void FidMsgFromRecord(const FidRecord &record, fs::FidMsg *msg);
void FidRecordFromMsg(const fs::FidMsg &msg, FidRecord *record);
// Clears `msg`, sets the uid and appends the first gidCount groups (none for
// a negative count, at most the block's 16).
void CredentialsFromBlock(const AsyncCredBlock &block, fs::CredentialsMsg *msg);
// (type << 16) | subtype of the attribute outputs.
uint32_t PackedTypeWord(uint32_t type, uint32_t subtype);

// Names of WA members are 64-character fields, always terminated.
constexpr size_t kWorkAreaNameSize = 64;
// Copies `name` into `field` (kWorkAreaNameSize bytes) with its terminator:
// 0, or 22 for a null name or one of 64 characters or more (the field is
// then left empty).
int CopyWorkAreaName(const char *name, char *field);

// Offsets and lengths are 64-bit inside the layer; where a caller's cell is
// 32-bit, a value outside its range is refused with 22 and not stored.
int StoreInt32(int64_t value, int32_t *cell);

}  // namespace tesk
