// Taking up the chunk lists of file-id map and cluster-scan replies into the
// client's fixed-size groups; nothing beyond a group is ever written.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"
#include "fs/data_addressing.h"
#include "google/protobuf/repeated_field.h"

namespace tesk {

// Copies the reply's fids into the positions 0, 1, ... of `group` (one
// aligned group of chunks) and returns the mask of the positions filled.
// Fids beyond the group are ignored.
uint64_t TakeUpFidMapReply(const fs::GetFidMapResponse &reply,
                           fs::FidMsg (&group)[kFidMapGroupChunks]);

using ClusterList = google::protobuf::RepeatedPtrField<fs::ScanFileClustersResponse::Cluster>;

// The `count` clusters from index `first` on: each one that the reply holds
// (in ascending index order), and an empty cluster with only its index for
// each that it lacks (a hole). Clusters outside the range are ignored.
void ClustersWithHoles(const ClusterList &reply, uint64_t first, uint32_t count,
                       ClusterList *clusters);

}  // namespace tesk
