// src/tier/road: the synchronous read of tiered files: chunk reads, token
// fetches, fragment, object and VCD reads, checks, decryption and
// decompression (this header), and what the road keeps on an open file
// (tier_file_state.h). Uses: tier/tokens, tier/readahead (the detector a
// file keeps; its requests), fs/data, fs/inode, fs/client, cidcache,
// admin (the call loop), security, platform, wire.
//
// The synchronous read of a file whose data lies in a storage tier: the
// range is walked chunk by chunk; each chunk read widens its range to
// 8 KiB blocks, takes one access token per 64 KiB cluster from the file's
// token cache, reads the clusters' stored bytes through read states that
// fall back from backend files on the file servers to objects and whole
// clusters through the volume's tiering gateway, checks every stored block
// against its checksum, decompresses and zero-fills, and hands the
// requested bytes to the caller's buffers, one 8 KiB block per entry (the
// first and last may be partial; a request shorter than a block may come
// as one entry).
//
// Errors travel negated: -14 tokens or size out of date, -13 a token
// refused, -19 a backend container offline, -10033 an erasure-coded
// backend not rebuildable yet, -11 try again, -5 every read state failed.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "braskgateway.pb.h"
#include "tier/tokens/tiered_token.h"

namespace tesk {

class DataPath;
class FennClient;
class Inode;
class StripeletTokenCache;

class TieredRoad {
 public:
  explicit TieredRoad(DataPath *path);

  // -- the road --
  // Bytes delivered (0 at end of file) or a negative error; `eof` cleared
  // on entry. `backendBytes` (may be null) receives what backend file
  // reads add.
  int64_t TieredReadRPC(Inode *inode, uint64_t offset, uint32_t length, int iovCount,
                        iovec *iovs, bool *eof, uint64_t *backendBytes);
  int64_t TieredChunkRead(Inode *inode, const fs::FidMsg &chunkFid, uint32_t chunkIdx,
                          uint64_t offset, uint32_t length, int iovCount, iovec *iovs, bool *eof,
                          uint64_t *backendBytes);
  static uint32_t GetChunkIdxForOffset(uint64_t chunkSize, uint64_t offset);

  // -- tokens --
  int FetchTieredTokens(Inode *inode, const fs::FidMsg &chunkFid, uint32_t uid,
                        uint32_t chunkIdx, uint64_t offset, uint32_t length,
                        TieredTokenParam *tokens, int count, bool *anyCompressed,
                        bool *anyEncrypted);
  int TieredGetToken(Inode *inode, const fs::FidMsg &chunkFid, uint32_t uid, uint32_t chunkIdx,
                     uint32_t clusterIdx, TieredTokenParam *token, uint32_t offsetInCluster,
                     uint32_t lengthInCluster);
  void TieredTokenInvalidate(Inode *inode, const fs::FidMsg &chunkFid, uint32_t chunkIdx,
                             uint64_t offset, uint32_t length, int count);
  static int FillTokenParamFragInfo(TieredTokenParam *token, const fs::FidMsg &chunkFid,
                                    uint32_t clusterIdx, uint32_t offsetInCluster,
                                    uint32_t lengthInCluster);
  static int TieredGetClusterParam(TieredTokenParam *token, uint32_t offsetInCluster,
                                   uint32_t lengthInCluster, uint32_t *backendOffset,
                                   uint32_t *backendLength);
  static void TieredTokenMerge(TieredTokenParam *previous, TieredTokenParam *token);

  // -- reads --
  // What one data pass is given.
  struct DataReadPass {
    bool retryPass = false;
    bool notFirstPass = false;
    bool compressed = false;
    bool gatewayPass = false;
    uint64_t ecStripeDepth = 0;
    uint32_t startPad = 0;
    uint32_t endPad = 0;
  };
  int TieredDataRead(Inode *inode, const fs::FidMsg &chunkFid, TieredTokenParam *tokens,
                     int count, std::vector<iovec> &data, iovec *callerIovs, int callerCount,
                     std::vector<iovec> &cipher, uint32_t *bytesDone, bool *eof,
                     uint64_t *backendBytes, const DataReadPass &pass, bool *startPadDone,
                     bool *endPadDone);
  int64_t TieredFragRead(Inode *inode, const fs::FidMsg &backendFid, uint64_t offset,
                         uint32_t length, std::vector<iovec> &iovs, bool *eof,
                         uint64_t *backendBytes, bool firstPassOffloaded, const std::string *token,
                         uint64_t tokenExpiry, bool checkSize, uint64_t expectedSize);
  int64_t TieredObjectRead(const fs::FidMsg &chunkFid, uint64_t offset, uint32_t length,
                           std::vector<iovec> &iovs, std::vector<iovec> &cipher,
                           const std::string &token, uint64_t tokenExpiry);
  int64_t DoTieredObjectRead(const fs::FidMsg &chunkFid, uint64_t offset, uint32_t length,
                             std::vector<iovec> &iovs, std::vector<iovec> &cipher,
                             const std::string &token, uint64_t tokenExpiry, bool readAhead);
  int TieredGWDataReadWithCrc(const fs::FidMsg &chunkFid, TieredTokenParam *tokens, int count,
                              std::vector<iovec> &data, uint32_t *bytesDone, bool skipRead,
                              std::vector<iovec> &cipher);
  int64_t TieredVcdRead(const fs::FidMsg &chunkFid, const TieredTokenParam &token,
                        std::vector<iovec> &iovs, std::vector<iovec> &cipher, bool crcWanted);
  int64_t DoTieredVcdRead(const fs::FidMsg &chunkFid, const TieredTokenParam &token,
                          std::vector<iovec> &iovs, std::vector<iovec> &cipher, bool crcWanted);
  // Whether a gateway reply's data is cipher text: it is then received
  // into the cipher list and opened from there.
  static bool ReplyDataEncrypted(const fs::braskgateway::VcdDataReadResponse &reply);
  // The plain bytes of a reply of which `arrived` bytes were received: an
  // encrypted reply opened from `cipher` into `plain` (-5 without its key
  // or with fewer bytes than it claims), a plain one bounded by what
  // arrived and the room of `plain`.
  static int64_t DecryptTieredReadData(const fs::braskgateway::VcdDataReadResponse &reply,
                                       std::vector<iovec> &plain, std::vector<iovec> &cipher,
                                       uint64_t arrived);
  int TieredObjectRA(const fs::FidMsg &chunkFid, uint64_t offset, uint32_t length,
                     const std::string &token, uint64_t tokenExpiry);
  void TieredFragAdvise(Inode *inode, const fs::FidMsg &backendFid, uint64_t offset,
                        uint32_t length, const std::string *token, uint64_t tokenExpiry,
                        uint64_t expectedSize);
  static void ZeroIovecs(int count, const iovec *iovs);

  // -- processing --
  // 0, or -5 when a block's checksum did not match; `bytesProduced` the
  // widened length. A block that does not decompress is -5 as well.
  static int TieredDataProcess(TieredTokenParam *tokens, int count, std::vector<iovec> &source,
                               std::vector<iovec> &destination, bool compressed,
                               int *bytesProduced);

  // The part [from, from + length) of `list`; shorter when the list ends.
  static std::vector<iovec> SliceIovecs(const iovec *list, int count, uint64_t from,
                                        uint64_t length);
  static uint64_t IovBytes(const std::vector<iovec> &list);

 private:
  StripeletTokenCache *TokensOf(Inode *inode);
  int GetEcProps(const fs::FidMsg &chunkFid, bool *isEcTier, uint64_t *stripeDepth);
  // Sleeps the reply policy's back-off before asking again.
  void TryAgainBackoff(const char *function, int line, int tries);
  // The back-off records of a "try again" answer that is asked again at
  // once: the first try, no sleep.
  void TryAgainAtOnce(const char *function, int line);
  bool HardMount();
  uint32_t ThreadUid();

  DataPath *path_;
  FennClient *client_;
};

// The descriptor of clusters [first, first + count) of chunk `fid`, from
// the file server's cluster scan and, when a cluster is purged, the
// gateway's locations: 0 or an error number.
int GetAccessToken(DataPath *path, const fs::FidMsg &fid, uint32_t first, uint32_t count,
                   fs::braskgateway::ClusterAccessInfo *out);
// The descriptor of a scan and, when the gateway was asked, its locations
// (one per purged cluster in order; a purged cluster without a usable one
// reads as a hole). Clusters missing from the scan become empty records.
void BuildClusterAccessInfo(const fs::ScanFileClustersResponse &scan,
                            const fs::braskgateway::GetVcdLocationsResponse *gateway,
                            uint32_t first, uint32_t count,
                            fs::braskgateway::ClusterAccessInfo *out);

}  // namespace tesk
