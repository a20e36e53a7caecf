/*
 * Copies reply lists into caller-owned storage, bounding fids by the group size and clusters by
 * the index range.
 */
#include "fs/chunk_map_replies.h"

namespace tesk {

uint64_t TakeUpFidMapReply(const fs::GetFidMapResponse &reply,
                           fs::FidMsg (&group)[kFidMapGroupChunks]) {
  uint64_t mask = 0;
  const int n = reply.fids_size() < int(kFidMapGroupChunks) ? reply.fids_size()
                                                             : int(kFidMapGroupChunks);
  for (int i = 0; i < n; ++i) {
    group[i] = reply.fids(i);
    // Three fids give mask 7; the 64-bit mask needs positions below 64.
    mask |= uint64_t{1} << i;
  }
  return mask;
}

void ClustersWithHoles(const ClusterList &reply, uint64_t first, uint32_t count,
                       ClusterList *clusters) {
  clusters->Clear();
  // One forward pass: for first 4, count 3 and reply indexes 2 and 5, the result is hole 4,
  // cluster 5, hole 6.
  auto next = reply.begin();
  for (uint64_t idx = first; idx < first + count; ++idx) {
    while (next != reply.end() && next->idx() < idx) ++next;
    if (next != reply.end() && next->idx() == idx) {
      *clusters->Add() = *next++;
    } else {
      clusters->Add()->set_idx(idx);
    }
  }
}

}  // namespace tesk
