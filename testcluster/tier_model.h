// Offloaded file data of the simulated cluster: an offload moves a file's
// 64 KiB clusters out of the file servers into backend files (fragments
// of a backend container, read through the file servers or as objects
// through the tiering gateway), each 8 KiB block stored compressed with
// liblzf, LZ4 or zlib when that saves room, with a per-block checksum of
// the stored bytes, and the cluster's VCD kept for whole-cluster reads.
// Tokens name what they grant and expire on the library's clock. Tier file
// transfers, stripes and the container-level tiering requests keep their
// state here too. Thread-safe; interprets client data with its own code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

class FileStore;

struct SimTierBlock {
  uint32_t crc = 0;
  bool compressed = false;
  uint32_t clen = 0;
};

struct SimTierFragment {
  SimFid backend;
  uint64_t offset = 0;
  uint32_t length = 0;
};

struct SimTierCluster {
  uint64_t index = 0;  // within its chunk
  uint32_t compression = 0;  // 0: none given (LZF)
  std::vector<SimTierBlock> blocks;
  uint64_t vcdCycle = 0, vcdSeq = 0;
  bool purged = false;
  std::vector<SimTierFragment> fragments;
  std::string stored;  // the stored bytes (the VCD)
};

struct SimOffloadOptions {
  uint32_t codec = 0;  // 0: stored plain, else 1 LZF, 2 LZ4, 3 zlib
  bool wireSecure = false;  // the gateway encrypts what it sends
  uint32_t backendCid = 0;  // container of the backend files (required)
  bool twoFragments = false;  // each cluster split over two backend files
  uint64_t minBackendBytes = 0;  // backend files padded to this (stripe depth)
  // File offsets of clusters offloaded but kept on the file servers.
  std::set<uint64_t> keepLocal;
};

// A tier file transfer at the gateway.
struct SimTransfer {
  uint64_t id = 0;
  SimFid file;
  int32_t op = 1;
  std::vector<int32_t> polls;  // statuses answered by the polls before the end
  size_t answered = 0;         // polls answered so far
  bool progressing = false;    // each poll answered completes one more fid
  int32_t finalStatus = 1;
  int32_t total = 1;
};

class TierModel {
 public:
  explicit TierModel(FileStore *store) : store_(store) {}

  // Offloads every cluster holding data of file `primary` (registered in
  // the store and the namespace `names`): 0, or 2 for an unknown file.
  int Offload(FsNamespace *names, const SimFid &primary, const SimOffloadOptions &options);
  // Brings the file's data back to the file servers.
  void Recall(const SimFid &primary);
  bool Offloaded(const SimFid &primary) const;
  // Whether [offset, offset + length) of chunk `chunk` touches purged data.
  bool TouchesPurged(const SimFid &chunk, uint64_t chunkOffset, uint64_t length) const;
  // The tiered clusters of a chunk from `first` on (at most `max`), without
  // their stored bytes.
  std::vector<SimTierCluster> Clusters(const SimFid &chunk, uint64_t first, size_t max,
                                       bool *more) const;
  bool ChunkTiered(const SimFid &chunk) const;
  bool FindVcd(uint64_t cycle, uint64_t seq, SimTierCluster *out, SimFid *chunk) const;
  bool WireSecure(const SimFid &chunk) const;
  bool BackendWireSecure(const SimFid &backend) const;
  // Flips one stored byte of the cluster holding file offset `offset`
  // (backend file and VCD alike).
  bool CorruptBackend(const SimFid &primary, uint64_t offset);
  // Offloaded clusters of chunks of container `cid` and their stored bytes.
  void ContainerVcds(uint32_t cid, uint64_t *vcds, uint64_t *bytes) const;
  // The backend files of a file.
  std::vector<SimFid> BackendsOf(const SimFid &primary) const;

  // Tokens: texts that name what they grant, valid until their expiry.
  std::string AccessToken(const SimFid &chunk, uint64_t first, uint32_t count, uint64_t expiryMs);
  bool ParseAccessToken(const std::string &token, SimFid *chunk, uint64_t *first,
                        uint32_t *count, uint64_t *expiryMs) const;
  std::string GatewayToken(const SimFid &backend, uint64_t expiryMs) const;
  bool ParseGatewayToken(const std::string &token, SimFid *backend, uint64_t *expiryMs) const;
  uint64_t NowMs() const;
  // Token lifetimes (default an hour); tokens minted from now on.
  void SetTokenLifetimeMs(uint64_t ms);
  uint64_t tokenLifetimeMs() const;
  // Refuses every token minted before now (as if the keys turned).
  void RevokeTokens();
  bool Revoked(const std::string &token) const;

  // Transfers.
  uint64_t StartTransfer(const SimFid &file, int32_t op);
  bool Transfer(uint64_t id, SimTransfer *out);
  // Answers the next poll of `id`: the status and counters.
  int32_t PollTransfer(uint64_t id, int32_t *completed, int32_t *total);
  // Scripting: polls answering "in progress", the final status, and
  // "gateway busy" answers to new requests.
  void SetTransferScript(int32_t polls, int32_t finalStatus);
  // The statuses polls answer before the final one; with `progressing`
  // each of them reports one more fid completed.
  void SetTransferPolls(const std::vector<int32_t> &statuses, int32_t finalStatus,
                        bool progressing);
  void SetBusyAnswers(int32_t count);
  // Where a transfer that offloads puts the file's data.
  void SetTransferTarget(uint32_t backendCid, uint64_t tierVolume);
  uint32_t transferBackendCid() const;
  uint64_t transferTierVolume() const;
  bool TakeBusyAnswer();
  // Milliseconds every gateway data read, and every location request,
  // waits before it answers.
  void SetReadDelayMs(uint32_t ms);
  uint32_t readDelayMs() const;
  void SetLocationsDelayMs(uint32_t ms);
  uint32_t locationsDelayMs() const;
  // Read-aheads the gateway was asked for.
  void CountReadAhead();
  uint64_t readAheads() const;
  // VCD presence answers of the gateway (default: present).
  void SetVcdsPresent(bool present);
  bool vcdsPresent() const;

  // Stripes and stripelets.
  std::vector<SimFid> AllocStripes(uint32_t count);
  int DeleteStripes(const std::vector<SimFid> &stripes);
  bool HasStripe(const SimFid &stripe) const;
  // Container-level requests: stale containers a purge reports, the
  // offload cookies handed out, audits seen.
  void SetStaleContainers(const std::vector<uint32_t> &cids);
  std::vector<uint32_t> staleContainers() const;
  uint64_t NextCookie(uint32_t cid);
  void CountAudit(const SimFid &fid);
  uint64_t audits() const;

 private:
  struct FileTier {
    std::map<SimFid, std::map<uint64_t, SimTierCluster>> chunks;  // chunk -> idx -> cluster
    std::vector<SimFid> backends;
    bool wireSecure = false;
  };
  SimFid NewBackend(FsNamespace *names, uint32_t cid);

  FileStore *store_;
  mutable std::mutex mutex_;
  std::map<SimFid, FileTier> files_;
  std::map<SimFid, SimFid> chunkFile_;  // chunk -> file
  uint64_t nextVcd_ = 1;
  uint64_t tokenLifetimeMs_ = 3600 * 1000;
  mutable uint64_t nextSerial_ = 1;  // tokens carry a serial number
  uint64_t revokedBelow_ = 0;
  std::map<uint64_t, SimTransfer> transfers_;
  uint64_t nextTransfer_ = 0x1000;
  std::vector<int32_t> scriptPolls_;
  bool scriptProgressing_ = false;
  int32_t scriptFinal_ = 1;
  int32_t busyAnswers_ = 0;
  uint32_t transferBackendCid_ = 0;
  uint64_t transferTierVolume_ = 0;
  bool vcdsPresent_ = true;
  uint32_t readDelayMs_ = 0;
  uint32_t locationsDelayMs_ = 0;
  uint64_t readAheads_ = 0;
  std::set<SimFid> stripes_;
  uint32_t nextStripe_ = 1;
  std::vector<uint32_t> stale_;
  uint64_t nextCookie_ = 0x5000;
  uint64_t audits_ = 0;
};

}  // namespace testcluster
}  // namespace tesk
