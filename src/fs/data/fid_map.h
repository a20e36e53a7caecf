// The client's map from file offsets to chunk fids: entries of 64
// consecutive chunks of one file with a mask of the fids known, found by
// (group, primary fid), at most 16385 entries with the least recently used
// one reused, fresh for 60 seconds. A read miss fetches the whole group in
// one request; a write miss allocates the one chunk fid it needs. Only one
// request per group is in flight: other threads wait for its answer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "common.pb.h"
#include "fs/data_addressing.h"
#include "fs/inode/inode.h"

namespace tesk {

// A caller's memo of the last chunk fid found.
struct SfidRecord {
  uint64_t chunkIndex = ~0ULL;
  uint32_t cid = 0, cinum = 0, uniq = 0;
};

class FidMap {
 public:
  static constexpr int32_t kMaxEntries = 16385;
  static constexpr int64_t kFreshSeconds = 60;

  // Fetches the fids of chunks [first, first + 64): fills `fids` from
  // position 0 and sets a mask bit for each; `eof` when the file has no
  // chunk past those returned.
  using Fetch = std::function<int(Inode *inode, uint64_t first, fs::FidMsg *fids,
                                  uint64_t *mask, bool *eof)>;
  using Allocate = std::function<int(Inode *inode, uint64_t chunkIndex, fs::FidMsg *out)>;

  // The lookup of GetFidForOffset handed elsewhere: true when it took the
  // call, with its result in *result.
  using Handover = std::function<bool(Inode *inode, uint64_t offset, bool isUpdate,
                                      fs::FidMsg *out, SfidRecord *sfid, bool *hole, bool *eof,
                                      int *result)>;

  FidMap(Fetch fetch, Allocate allocate);
  // Set before the map is used (the client's asynchronous data path).
  void SetHandover(Handover handover) { handover_ = std::move(handover); }

  // 0 with the chunk fid of `offset` in `out`; on a read `*hole` is set
  // for a chunk the file does not have (cid 0) and `*eof` for an offset
  // past the file's last chunk. Or an error number.
  int GetFidForOffset(Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                      SfidRecord *sfid, bool *hole, bool *eof = nullptr);
  void ClearEntryForOffset(Inode *inode, uint64_t offset);

  // Forms that never wait, for steps on dispatcher slots. Peek answers for
  // chunk `chunkIndex` from the map alone, as GetFidForOffset would (a
  // read past the file's last chunk is a hole); false when the map does
  // not know it fresh or a fill of its group is under way. StoreGroup
  // keeps the fids of the group that starts at `groupFirst` (bit i of
  // `mask`: fids[i] known), StoreChunk one fid a write allocated; both
  // leave a group alone while another request fills it.
  bool Peek(Inode *inode, uint64_t chunkIndex, bool isUpdate, fs::FidMsg *out, bool *hole);
  void StoreGroup(Inode *inode, uint64_t groupFirst, const fs::FidMsg *fids, uint64_t mask,
                  bool eof);
  void StoreChunk(Inode *inode, uint64_t chunkIndex, const fs::FidMsg &fid);
  void InvalidateFile(const PlainFid &fid);
  int32_t count();

 private:
  using Key = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>;
  struct Entry {
    Key key;
    int64_t fillTime = 0;
    bool inProgress = false;
    uint64_t validMask = 0;
    bool eof = false;  // no chunk beyond the highest known one
    fs::FidMsg chunkFids[kFidMapGroupChunks];
    std::list<Entry *>::iterator lru;
  };

  static Key KeyOf(Inode *inode, uint64_t group);
  Entry *FindOrCreate(const Key &key);
  void Touch(Entry *entry);
  static int64_t NowSeconds();

  Fetch fetch_;
  Allocate allocate_;
  Handover handover_;
  std::mutex mutex_;
  std::condition_variable filled_;
  std::map<Key, Entry *> entries_;
  std::list<Entry *> lru_;  // front: the oldest
  std::list<Entry> storage_;
  std::vector<Entry *> spare_;  // entries whose fill failed
};

}  // namespace tesk
