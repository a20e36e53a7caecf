// The record that carries one 64 KiB cluster's access token through the
// tiered read road, and the units the road counts in: a block is 8192
// bytes, a cluster 8 blocks, a chunk the file's chunk size except chunk 0,
// which holds only the first 65536 bytes of the file.
#pragma once

#include <cstdint>
#include <string>

#include "fileserver.pb.h"

namespace tesk {

constexpr uint32_t kTierBlockBytes = 8192;
constexpr uint32_t kTierClusterBytes = 65536;
constexpr uint32_t kTierBlocksPerCluster = kTierClusterBytes / kTierBlockBytes;

// One backend piece of a cluster: for a cluster that still lives in its
// chunk an offset in the chunk, for an offloaded one an offset in the
// backend file, with the gateway token `tokenIdx` names.
struct TieredFragment {
  fs::FidMsg fid;
  uint64_t offset = 0;
  uint32_t length = 0;
  std::string token;
  uint32_t tokenIdx = 0;
  uint64_t tokenExpiryTime = 0;  // ms since the epoch
};

struct TieredTokenParam {
  fs::ScanFileClustersResponse::Cluster cluster;  // no blocks: a hole
  std::string accessToken;
  uint64_t tokenExpiryTime = 0;  // ms since the epoch
  TieredFragment frags[2];
  uint8_t numFrags = 0;
  // Bytes the token takes in the data list of a read: the requested
  // length for holes and clusters still in their chunk, the stored length
  // of the touched blocks for offloaded ones.
  uint32_t totalLength = 0;
  uint32_t fragLength = 0;  // stored bytes the fragments cover
  uint32_t holeLength = 0;  // hole after the fragments
  int32_t lastErr = 0;      // 0: read without error
  uint32_t startBlockIdx = 0;
  uint32_t numBlocks = 0;
  uint32_t bkClusterOff = 0;  // first touched block in the stored bytes
  bool isCompressed = false;
  bool wireSecurityEnabled = false;
  bool merged = false;  // fragment 0 joined the previous token's last one
  bool isOffloaded = false;

  // Back to a zeroed record (a new fetch pass).
  void Reset() { *this = TieredTokenParam(); }
};

}  // namespace tesk
