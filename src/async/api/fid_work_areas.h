// Work areas of the asynchronous API's operations on file ids: advice,
// chunk ids, and unnamed files created and removed.
#pragma once

#include <cstdint>

#include "async/steps/async_fid_steps.h"
#include "async/async_slab_registry.h"
#include "async/work_area.h"

namespace tesk {

// The completion of AsyncCreateFid (the third value: the caller's output
// record) and of AsyncDeleteFid (the third value: its pass-through pointer).
using AsyncFidCompletion = void (*)(void *user_data, int32_t error, void *value);

struct CreateFidWA {
  static constexpr int kSlabPlace = 1;

  WorkItemHeader header{};
  CreateDanglingStep create;
  fs::FidMsg parent;
  fs::FidMsg created;
  FidRecord *out = nullptr;
  uint64_t *replyValue = nullptr;
  AsyncFidCompletion completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(CreateFidWA);
};

struct AsyncAdviseFidWA {
  static constexpr int kSlabPlace = 13;

  WorkItemHeader header{};
  AdviseStep advise;
  fs::FidMsg fid;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncAdviseFidWA);
};

struct AsyncFetchFidsWA {
  static constexpr int kSlabPlace = 14;

  WorkItemHeader header{};
  FetchFidsStep fetch;
  fs::FidMsg fid;
  FidRecord *out = nullptr;
  uint32_t count = 0;
  uint8_t *pastEnd = nullptr;
  fs::FidMsg *fids = nullptr;  // heap, count entries
  uint64_t *mask = nullptr;    // heap
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncFetchFidsWA);
};

struct DeleteFidWA {
  static constexpr int kSlabPlace = 16;

  WorkItemHeader header{};
  DeleteDanglingStep remove;
  FidRecord fid{};
  void *passThrough = nullptr;
  AsyncFidCompletion completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(DeleteFidWA);
};

}  // namespace tesk
