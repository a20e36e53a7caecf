// The client's in-memory object for one file, directory entry target or
// table, keyed by its primary fid. The client's InodeTable creates, finds,
// references, invalidates and recycles every inode; nobody else deletes one.
//
// Subsystems that are not here yet keep typed places on the inode: the write
// buffers (wbuf_ and its lists), the deferred time updates and the table
// information beyond the put-buffer map. Their layers own and drain them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fs/cache/plain_fid.h"
#include "fs/cache/rb_tree.h"
#include "fs/inode/file_attr.h"

namespace tesk {

class FennClient;
class InodeTable;
class WriteBuffer;
class InodeDeferredOp;

// What the table layer keeps on a table inode (its schema and tablets),
// made on the table's first open and dropped with the inode's table state.
class InodeTableState {
 public:
  virtual ~InodeTableState() = default;
  // Sends the table's buffered puts and waits for them: 0 or the first error.
  virtual int FlushPutBuffers() { return 0; }
  // Drops what is cached about the table (tablets, schema, open
  // attributes, index lists, tablet map); the put buffers stay. Runs under
  // the inode table's lock: it must not take it.
  virtual void ResetTable() {}
  // Drops what counts in the client's table-cache budget (the full tablet
  // map, the index lists) for an eviction: the counted bytes freed.
  virtual uint32_t ClearTableCacheInfo() { return 0; }
};

// What the tiered read road keeps on a file (its access tokens, offline
// backend containers and read-ahead detector), made on the file's first
// tiered read and dropped with the inode.
class InodeTierState {
 public:
  virtual ~InodeTierState() = default;
};

// The put buffers of a table inode, by the start key of their key range.
// Values belong to the put layer, which gives the map its deleter.
struct PutBufferMap {
  int32_t count = 0;
  RBTree tree;
  RBTree::RBTreeIterator iter;
  class Inode *owner = nullptr;
  void (*freeValue)(void *) = nullptr;

  explicit PutBufferMap(class Inode *inode) : iter(&tree), owner(inode) {}
  // Removes every entry, freeing each value through freeValue when set.
  void Clear();
};

class Inode {
 public:
  // Builds the inode of `fid` and links it at the head of the chain `*bucket`.
  Inode(InodeTable *table, const PlainFid &fid, Inode **bucket);
  ~Inode();
  Inode(const Inode &) = delete;
  Inode &operator=(const Inode &) = delete;

  const PlainFid &primaryFid() const { return fid_; }
  uint64_t fileSize();

  // Applies a server attribute message to the cached attributes.
  void UpdateCachedAttr(const fs::AttrMsg &msg, bool setTime);
  // Applies the attributes of a reply that knows nothing of this client's
  // buffers not sent yet: the size only grows, the modification time never
  // goes back.
  void TakeReplyAttr(const fs::AttrMsg &msg);
  // Replaces the cached attributes with `attr`.
  void SetCachedAttr(const FileAttr &attr, bool setTime);
  FileAttr CachedAttr();
  // The file's name or path text of the cached attributes, for messages.
  std::string Name();
  // Attributes replaced less than 3 seconds ago.
  bool AttrsFresh() const;
  void TouchAttrTime();
  // The cached attributes count as stale until replaced.
  void MarkAttrsStale() { attrTime_.store(0); }
  // Raises the cached size to `size` when smaller; returns the cached size.
  uint64_t GrowCachedSize(uint64_t size);
  void SetCachedSize(uint64_t size);
  // Lowers the lowest modified offset to `offset` and counts a modification.
  void NoteModifiedFrom(uint64_t offset);
  // Chunk requests that the byte range needs; -1 for a start beyond the file.
  int64_t NumChunks(uint64_t start, uint64_t length, bool splitFirst64K);

  void SetFennClient(FennClient *client);
  FennClient *GetFennClient() const;

  // Sets closing_ and waits until no tiered read-ahead of the inode is queued.
  void WaitForTieredReadAheads();
  // Read-ahead bookkeeping: a queued request counts up, a completed one
  // counts down and wakes a waiting releaser.
  void TieredReadAheadQueued() { tieredRaInFlight_.fetch_add(1); }
  void TieredReadAheadDone();

  // Drops what the table layer caches about the table and its count in
  // the table-cache budget; the put buffers and the table state stay
  // until the inode is freed.
  void ResetTable();
  // The table layer's state, or null before the first open as a table.
  InodeTableState *tableState() const { return tableState_.load(); }
  // Installs `state` unless another thread did first; the state in place.
  InodeTableState *InstallTableState(std::unique_ptr<InodeTableState> state);
  // Flushes the table put buffers of a table inode and waits: 0 or the
  // first error (0 for any other file).
  int FlushPutBuffers();

  // The file's data travels encrypted: its own flag (set for it by its
  // security policies), the flag of its cached attributes or its volume's
  // flag says so.
  bool IsWireSecure();
  bool WireEncrypt() const { return wireEncrypt_.load(); }
  void SetWireEncrypt(bool on) { wireEncrypt_.store(on); }
  void SetVolumeWireSecure(bool on) { volumeWireSecure_.store(on); }

  // The tiered road's state, or null before the file's first tiered read;
  // installs `state` unless another thread did first and returns the one
  // in place.
  InodeTierState *tierState() const { return tierState_.load(); }
  InodeTierState *InstallTierState(std::unique_ptr<InodeTierState> state);
  void ResetTier() { delete tierState_.exchange(nullptr); }

  bool IsTableInode() const;
  bool IsStripeletFile() const;
  bool HasTableCacheInfo() const { return indexInfoBytes_ != 0 || tabletMapBytes_ != 0; }
  bool AttrsFilled();
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  PlainFid GetParentFid() const { return parentFid_; }
  bool UnlinkOnLastRelease() const { return unlinkOnLastRelease_; }
  // A tiered read-ahead of the file stops at the end of its chunk.
  bool NoRaSpill() const { return noRaSpill_.load(); }
  void SetNoRaSpill() { noRaSpill_ = true; }
  // Opened with attributes the caller gave instead of the server's.
  bool OpenedWithParams() const { return openedWithParams_.load(); }
  void SetOpenedWithParams() { openedWithParams_ = true; }
  uint64_t modCount() const { return modCount_.load(); }
  uint64_t lowestModifiedOffset();
  int32_t numAsyncWrites() const { return numAsyncWrites_.load(); }
  // An asynchronous write of the inode starts or ends: the count after it.
  int32_t AsyncWriteStarted() { return numAsyncWrites_.fetch_add(1) + 1; }
  int32_t AsyncWriteEnded() { return numAsyncWrites_.fetch_sub(1) - 1; }
  PutBufferMap &putBufferMap() { return putBufferMap_; }

 private:
  friend class InodeTable;

  InodeTable *owner_;
  InodeTable *iTab_;
  PlainFid fid_;

  mutable std::mutex attrLock_;  // fattr_, lowestModifiedOffset_, maxPutSeq_
  FileAttr fattr_;
  uint64_t nameLen_ = 0;
  std::atomic<int64_t> attrTime_{0};  // seconds when fattr_ came from a reply

  // Write-buffer layer (guarded by the write stripe lock of the fid).
  WriteBuffer *wbuf_ = nullptr;
  WriteBuffer *flushList_ = nullptr;
  WriteBuffer *pendingList_ = nullptr;
  int32_t writeError_ = 0;
  std::atomic<int32_t> numWriteBuffers_{0};

  // Inode-table links and state (guarded by the table's lock).
  Inode *hashNext_ = nullptr;
  Inode *lruPrev_ = nullptr;
  Inode *lruNext_ = nullptr;
  Inode *tcPrev_ = nullptr;
  Inode *tcNext_ = nullptr;
  uint32_t ref_ = 0;
  uint32_t readAheadRefs_ = 0;  // those of ref_ held by queued read-aheads
  bool valid_ = true;
  bool inlru_ = false;
  bool inTableCacheInfoLru_ = false;
  bool markedForDelete_ = false;
  std::atomic<FennClient *> client_{nullptr};

  std::atomic<uint64_t> modCount_{0};
  uint64_t lowestModifiedOffset_ = ~0ULL;
  bool unlinkOnLastRelease_ = true;
  std::atomic<bool> wireEncrypt_{false};
  std::atomic<bool> volumeWireSecure_{false};
  std::atomic<bool> noRaSpill_{false};
  std::atomic<int32_t> numAsyncWrites_{0};

  // Table state kept here; the rest of a table's cached information
  // arrives with the table layer.
  PutBufferMap putBufferMap_;
  uint32_t indexInfoBytes_ = 0;
  uint32_t tabletMapBytes_ = 0;
  uint64_t maxPutSeq_ = 0;
  bool enabled_ = true;
  std::atomic<InodeTableState *> tableState_{nullptr};  // owned
  std::atomic<InodeTierState *> tierState_{nullptr};    // owned

  PlainFid parentFid_;
  InodeDeferredOp *deferredOpListPtr_[3] = {nullptr, nullptr, nullptr};

  std::atomic<bool> closing_{false};
  std::atomic<bool> openedWithParams_{false};
  std::atomic<int32_t> tieredRaInFlight_{0};
  std::mutex inodeMutex_;
  std::condition_variable raDoneCv_;
};

}  // namespace tesk
