// File data of the simulated file servers: each file registered with its
// chunk size keeps its bytes as sparse 8 KiB pages by file offset (absent
// pages read as zeros: holes), its chunks' fids (allocated on a write's
// request, looked up in groups), its size, and the compressed form of a
// page that was written compressed, which a read of the whole page returns
// as it is. Scriptable faults: flipped bytes in read data, extra fids in
// file-id map replies, a stale chunk fid. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/fs_namespace.h"
#include "testcluster/sim_page_pool.h"
#include "testcluster/sim_read_script.h"
#include "testcluster/tier_model.h"

namespace tesk {
namespace testcluster {

constexpr uint64_t kSimPageSize = 8192;

// The pages a file of `size` bytes reaches.
constexpr uint64_t SimPagesOf(uint64_t size) {
  return size / kSimPageSize + (size % kSimPageSize != 0);
}

// A page's bytes live in the store's page pool, valid while the page is.
struct SimPage {
  char *bytes = nullptr;  // kSimPageSize bytes
  uint32_t compressionType = 0;  // 0: no compressed form kept
  std::string compressed;
};

class SimSink;
class SimStore;

struct SimFileData {
  uint64_t chunkSize = 0;
  bool dataInPrimaryFid = false;
  uint64_t size = 0;
  bool compress = false;
  uint32_t compressionType = 1;
  bool wireSecure = false;
  std::map<uint64_t, SimFid> chunks;  // chunk index -> chunk fid
  std::map<uint64_t, SimPage> pages;  // page index -> page
  // Kept files: the runs of pages below the size that hold no page (first
  // page -> end), as the store keeps them.
  std::map<uint64_t, uint64_t> holes;
  uint64_t syncs = 0;
  bool atimeTracked = false;  // attributes say the file keeps access times
  uint64_t atimeUpdates = 0;
  uint64_t tierVolume = 0;  // not 0: the data lies in this volume's tier
  std::shared_ptr<SimSink> sink;  // set: written data is checked, not kept
};

// Where a data request lands: the file and the file offset of the fid's
// first byte.
struct SimDataTarget {
  SimFid primary;
  uint64_t base = 0;
  uint64_t limit = 0;  // bytes the fid may hold from base (0: no limit)
};

class FileStore {
 public:
  // Keeps the data in `store` from now on, replacing what the store holds
  // (before the servers start). Faults and sinks are not kept.
  void Persist(SimStore *store);
  // Registers `primary` as a file (a fresh, empty one).
  void AddFile(const SimFid &primary, uint64_t chunkSize, bool dataInPrimaryFid);
  void SetCompression(const SimFid &primary, bool compress, uint32_t type);
  void SetWireSecure(const SimFid &primary, bool on);
  // Marks the file as tiered in volume `volid` (0: back): reads of its fids
  // answer "Tiered file" naming the volume. It moves no data: offload the
  // file first (`TierModel::Offload`), or the tiering gateway has nothing
  // to serve and the file reads as holes or fails.
  void SetTiered(const SimFid &primary, uint64_t volid);
  uint64_t TierVolume(const SimFid &primary) const;
  bool Has(const SimFid &primary) const;
  // The file's size and chunk size (0 for an unknown file).
  uint64_t Size(const SimFid &primary) const;
  uint64_t ChunkSize(const SimFid &primary) const;
  // The file's chunk size and data-in-primary-fid flag; false for an
  // unknown file.
  bool Layout(const SimFid &primary, uint64_t *chunkSize, bool *dataInPrimaryFid) const;
  // A copy of the file's state; its pages point at the store's memory.
  bool Get(const SimFid &primary, SimFileData *out) const;
  // The file's bytes from 0 to its size, holes as zeros.
  std::string Contents(const SimFid &primary) const;

  // 0 with the target of `fid`, 116 for a fid made stale, 2 for an
  // unknown one.
  int Resolve(const SimFid &fid, SimDataTarget *out) const;
  // Chunk fid of `index` (allocated when missing).
  int Allocate(const SimFid &primary, uint64_t index, SimFid *out);
  // The location of container `cid` (a serialised container information
  // record, as the location server gives it) that allocation replies carry
  // for the container of the chunk they hand out; empty: none is sent.
  void SetContainerLocation(uint32_t cid, std::string info);
  std::string ContainerLocation(uint32_t cid) const;
  // Makes `chunk` chunk `index` of the file (it leaves any file it was a
  // chunk of). 0, or 2 for an unknown file.
  int Import(const SimFid &primary, uint64_t index, const SimFid &chunk);
  void SetChunkSize(const SimFid &primary, uint64_t chunkSize);
  // Fids of chunks [first, first + count) (cid 0 for holes); eof when no
  // chunk lies at or after the end of the returned range.
  int FidMap(const SimFid &primary, uint64_t first, uint32_t count, std::vector<SimFid> *fids,
             bool *eof);
  // Writes plain bytes at `offset` of the file; a page written whole with
  // a compressed form keeps it.
  void Write(const SimFid &primary, uint64_t offset, std::string_view bytes);
  // Makes the file a sink (sim_sink.h): its pages are dropped, later
  // writes are checked and counted by `sink`, reads answer its pattern.
  void SetSink(const SimFid &primary, std::shared_ptr<SimSink> sink);
  void KeepCompressed(const SimFid &primary, uint64_t pageIndex, uint32_t type,
                      const std::string &compressed);
  // Up to `count` bytes at `offset`, clipped at the size; `eof` when the
  // end of the file was reached.
  std::string Read(const SimFid &primary, uint64_t offset, uint32_t count, bool *eof) const;
  // One piece of a read: `length` bytes at file offset `at`, all within one
  // page; `page` is null for a hole (zeros).
  using PieceVisitor =
      std::function<void(uint64_t at, size_t length, const SimPage *page)>;
  // Visits [offset, offset + count) clipped at the size, page by page,
  // under the store's lock; `eof` when the end of the file was reached.
  void VisitPieces(const SimFid &primary, uint64_t offset, uint32_t count, bool *eof,
                   const PieceVisitor &visit) const;
  // The compressed form of a whole page, when one is kept.
  bool CompressedPage(const SimFid &primary, uint64_t pageIndex, uint32_t *type,
                      std::string *bytes) const;
  // Cuts or extends the file to `size` (bytes past it read as zeros);
  // chunks wholly past a cut end are deleted and their fids made stale.
  void Truncate(const SimFid &primary, uint64_t size);
  // Frees [offset, offset + length).
  void Punch(const SimFid &primary, uint64_t offset, uint64_t length);
  void CountSync(const SimFid &primary);
  // Indices of the 64 KiB clusters holding data, from `first` on, at most
  // `max`; `more` when others follow.
  std::vector<uint64_t> DataClusters(const SimFid &primary, uint64_t first, size_t max,
                                     bool *more) const;
  // Access-time tracking of a file, and the updates it received.
  void SetAtimeTracked(const SimFid &primary, bool on);
  bool AtimeTracked(const SimFid &primary) const;
  void CountAtimeUpdate(const SimFid &primary);
  // Whether writes leave the modification time to the client (replies
  // then do not say it was updated).
  void SetWritesLeaveMtime(bool on) { std::lock_guard<std::mutex> l(mutex_); leaveMtime_ = on; }
  bool writesLeaveMtime() const { std::lock_guard<std::mutex> l(mutex_); return leaveMtime_; }

  // Faults.
  void FlipNextReadBytes(int replies) { std::lock_guard<std::mutex> l(mutex_); flips_ += replies; }
  bool TakeFlip();
  void SetExtraFids(int count) { std::lock_guard<std::mutex> l(mutex_); extraFids_ = count; }
  int extraFids() const { std::lock_guard<std::mutex> l(mutex_); return extraFids_; }
  // New chunk fids name container `cid` instead of their file's (-1: the
  // file's own, as normally).
  void SetNewChunkCid(int64_t cid) { std::lock_guard<std::mutex> l(mutex_); newChunkCid_ = cid; }
  // Moves chunk `index` to a new fid; the old one answers 116.
  SimFid MakeChunkStale(const SimFid &primary, uint64_t index);
  // Whether the MC forms of read and write (122, 123) are served.
  void SetMcServed(bool on) { std::lock_guard<std::mutex> l(mutex_); mcServed_ = on; }
  bool mcServed() const { std::lock_guard<std::mutex> l(mutex_); return mcServed_; }
  // What reads return besides the data.
  SimReadScript &readScript() { return readScript_; }
  // Offloaded data of the store's files.
  TierModel &tier() { return tier_; }

 private:
  SimFid NewChunkFid(const SimFid &primary);
  void FreePages(SimFileData *data, uint64_t first, uint64_t end);
  // Write-through to the store (file_store_persist.cpp), under the lock,
  // inside the store's change: the file's row, its pages [first, end)
  // as they are or gone, a chunk fid's owner and staleness, the counter.
  void SaveFileLocked(const SimFid &primary);
  void SavePagesLocked(const SimFid &primary, uint64_t first, uint64_t end);
  void DropPagesLocked(const SimFid &primary, uint64_t first, uint64_t end);
  // Keeps as holes the runs of pages in [first, end) below the size that
  // hold no page, once those pages or the size changed.
  void SaveHolesLocked(const SimFid &primary, SimFileData *data, uint64_t first, uint64_t end);
  void SaveChunkLocked(const SimFid &chunk);
  void SaveCounterLocked();

  mutable std::mutex mutex_;
  SimPagePool pool_;
  std::map<SimFid, SimFileData> files_;
  std::map<SimFid, std::pair<SimFid, uint64_t>> chunkOwners_;  // chunk fid -> (file, index)
  std::set<SimFid> stale_;
  std::map<uint32_t, std::string> containerLocations_;
  // Chunk fids this store hands out: from the first number on, with
  // uniquifier 7.
  static constexpr uint32_t kFirstChunkCinum = 1u << 20;
  static constexpr uint32_t kChunkUniq = 7;
  uint32_t nextCinum_ = kFirstChunkCinum;
  SimStore *store_ = nullptr;  // null: memory only
  int flips_ = 0;
  int extraFids_ = 0;
  int64_t newChunkCid_ = -1;
  bool mcServed_ = true;
  bool leaveMtime_ = false;
  SimReadScript readScript_;
  TierModel tier_{this};
};

}  // namespace testcluster
}  // namespace tesk
