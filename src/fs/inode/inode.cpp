/*
 * Keeps the cached state of one file: attributes under attrLock_, flags and counters mostly in
 * atomics, and the table and tier states behind atomic pointers. Server replies enter through
 * UpdateCachedAttr or TakeReplyAttr, and readers get copies from CachedAttr. The freshness time is
 * stamped after the attribute lock is released. Table and tier states are installed by
 * compare-and-exchange, so racing threads end up sharing one object, which the inode owns.
 */
#include "fs/inode/inode.h"

#include "fs/cache/cache_clock.h"
#include "fs/inode/inode_table.h"
#include "platform/check.h"
#include "platform/trace.h"

namespace tesk {

namespace {
constexpr int64_t kAttrFreshSeconds = 3;
constexpr uint64_t kFirstPiece = 65536;
}  // namespace

void PutBufferMap::Clear() {
  for (iter.SeekToFirst(); iter.Valid();) {
    const TreeKey *k = iter.Key();
    // The key is copied because the removal below takes away the entry it belongs to.
    std::string copy(k->data == nullptr ? "" : static_cast<const char *>(k->data), k->len);
    void *value = iter.Value();
    // Stepping on before the removal keeps the iterator off the entry that goes away.
    iter.Next();
    tree.Remove(TreeKey{copy.data(), copy.size()});
    if (freeValue != nullptr && value != nullptr) freeValue(value);
  }
  count = 0;
}

Inode::Inode(InodeTable *table, const PlainFid &fid, Inode **bucket)
    : owner_(table), iTab_(table), fid_(fid), putBufferMap_(this) {
  // Linking an inode that already heads the chain would make hashNext_ point to itself.
  TESK_CHECK_TEXT(*bucket != this, "*prev != this");
  hashNext_ = *bucket;
  *bucket = this;
}

// The inode does not unlink itself from its hash chain or the LRU lists, so that must be done
// before it is deleted.
Inode::~Inode() {
  TESK_CHECK_TEXT(wbuf_ == nullptr, "wbuf_ == 0");
  TESK_CHECK_TEXT(ref_ == 0, "ref_ == 0");
  // Has to run before the state is deleted, since it calls into it and returns the counted cache
  // bytes.
  ResetTable();
  delete tableState_.exchange(nullptr);
  putBufferMap_.Clear();
  ResetTier();
  for (InodeDeferredOp *op : deferredOpListPtr_) {
    TESK_CHECK_TEXT(op == nullptr, "!deferredOpListPtr_[i]");
  }
}

std::string Inode::Name() {
  std::lock_guard<std::mutex> lock(attrLock_);
  return fattr_.name;
}

uint64_t Inode::fileSize() {
  std::lock_guard<std::mutex> lock(attrLock_);
  return fattr_.fileSize;
}

void Inode::UpdateCachedAttr(const fs::AttrMsg &msg, bool setTime) {
  {
    std::lock_guard<std::mutex> lock(attrLock_);
    // The merge starts from the cached values, and the lock is held until the result is stored, so
    // no concurrent size change is lost in between.
    FileAttr updated = fattr_;
    AttrMsgToFileAttr(msg, &updated);
    fattr_ = updated;
  }
  if (setTime) TouchAttrTime();
}

void Inode::TakeReplyAttr(const fs::AttrMsg &msg) {
  fs::AttrMsg taken = msg;
  // The size goes through GrowCachedSize instead: with 500 cached, a reply of 300 leaves 500 and
  // one of 800 raises it. The methods called here take attrLock_ themselves, so it must not be
  // held.
  taken.clear_filesize();
  if (msg.has_mtime() && FileTimeToMs(msg.mtime()) < CachedAttr().mtime) taken.clear_mtime();
  UpdateCachedAttr(taken, true);
  if (msg.has_filesize()) GrowCachedSize(msg.filesize());
}

void Inode::SetCachedAttr(const FileAttr &attr, bool setTime) {
  {
    std::lock_guard<std::mutex> lock(attrLock_);
    if (&attr != &fattr_) fattr_ = attr;
  }
  if (setTime) TouchAttrTime();
}

FileAttr Inode::CachedAttr() {
  std::lock_guard<std::mutex> lock(attrLock_);
  return fattr_;
}

bool Inode::IsWireSecure() {
  // The two atomic flags are tried first, so the lock is taken only when both are off.
  if (wireEncrypt_.load() || volumeWireSecure_.load()) return true;
  std::lock_guard<std::mutex> lock(attrLock_);
  return fattr_.wireSecure;
}

// Attributes stamped at second 100 are fresh at 102 and stale at 103.
bool Inode::AttrsFresh() const { return CacheNowSeconds() < attrTime_.load() + kAttrFreshSeconds; }

void Inode::TouchAttrTime() { attrTime_.store(CacheNowSeconds()); }

uint64_t Inode::GrowCachedSize(uint64_t size) {
  std::lock_guard<std::mutex> lock(attrLock_);
  if (fattr_.fileSize < size) fattr_.fileSize = size;
  return fattr_.fileSize;
}

void Inode::SetCachedSize(uint64_t size) {
  std::lock_guard<std::mutex> lock(attrLock_);
  fattr_.fileSize = size;
}

void Inode::NoteModifiedFrom(uint64_t offset) {
  std::lock_guard<std::mutex> lock(attrLock_);
  // The offset starts at the largest 64-bit value, so the first modification sets it.
  if (offset < lowestModifiedOffset_) lowestModifiedOffset_ = offset;
  modCount_.fetch_add(1);
}

uint64_t Inode::lowestModifiedOffset() {
  std::lock_guard<std::mutex> lock(attrLock_);
  return lowestModifiedOffset_;
}

bool Inode::AttrsFilled() {
  std::lock_guard<std::mutex> lock(attrLock_);
  return fattr_.filled;
}

int64_t Inode::NumChunks(uint64_t start, uint64_t length, bool splitFirst64K) {
  FileAttr attr = CachedAttr();
  const uint64_t size = attr.fileSize;
  // `end` is the last byte, inclusive: start 0 and length 100 give 99. A length of 0 counts as one
  // byte.
  uint64_t end = length == 0 ? start : start + length - 1;
  // An empty file clamps to 0, so a range starting at 0 still gets a count instead of -1.
  if (end >= size) end = size == 0 ? 0 : size - 1;
  if (start > end) return -1;  // the range starts beyond the end of the file
  const uint64_t c = attr.chunkSize;
  int64_t count;
  if (c != 0) {
    // With 256 KiB chunks, bytes 0 to 99999 of a larger file lie in one chunk but on both sides of
    // 65536, so they count as 2.
    bool straddlesFirstPiece = splitFirst64K && c > kFirstPiece && start < kFirstPiece &&
                               end > kFirstPiece - 1;
    int64_t extra = (straddlesFirstPiece || !attr.dataInPrimaryFid) ? 2 : 1;
    count = static_cast<int64_t>((end - start) / c) + extra;
  } else {
    count = attr.dataInPrimaryFid ? 1 : 2;
  }
  TESK_TRACE(Inode, Debug,
             "NumChunks: File %s, start off = %llu len = %llu, numChunks = %lld chunkSize %lu",
             attr.Name(), static_cast<unsigned long long>(start),
             static_cast<unsigned long long>(length), static_cast<long long>(count),
             static_cast<unsigned long>(c));
  return count;
}

void Inode::SetFennClient(FennClient *client) {
  // Null is accepted and clears the pointer; otherwise the client must be the one the table
  // belongs to.
  TESK_CHECK_TEXT(client == nullptr || iTab_->GetFennClient() == client,
                  "iTab_ == client->GetInodeTable()");
  client_.store(client);
}

FennClient *Inode::GetFennClient() const { return iTab_->GetFennClient(); }

void Inode::WaitForTieredReadAheads() {
  closing_.store(true);
  std::unique_lock<std::mutex> lock(inodeMutex_);
  raDoneCv_.wait(lock, [this] { return tieredRaInFlight_.load() <= 0; });
}

void Inode::TieredReadAheadDone() {
  // Counting down under the waiter's mutex keeps the last completion from falling between its
  // check and its sleep. fetch_sub returns the old count, so 1 means none is left.
  std::lock_guard<std::mutex> lock(inodeMutex_);
  if (tieredRaInFlight_.fetch_sub(1) == 1) raDoneCv_.notify_all();
}

void Inode::ResetTable() {
  if (InodeTableState *state = tableState_.load()) state->ResetTable();
  if (indexInfoBytes_ + tabletMapBytes_ != 0) {
    iTab_->DecreaseTableCacheSize(indexInfoBytes_ + tabletMapBytes_);
    // Zeroed so that a second call, such as the destructor's, does not subtract the same bytes
    // again.
    indexInfoBytes_ = 0;
    tabletMapBytes_ = 0;
  }
}

InodeTableState *Inode::InstallTableState(std::unique_ptr<InodeTableState> state) {
  InodeTableState *expected = nullptr;
  // On failure the exchange puts the pointer already installed into `expected`, and the unique_ptr
  // deletes the losing state.
  if (tableState_.compare_exchange_strong(expected, state.get())) return state.release();
  return expected;
}

InodeTierState *Inode::InstallTierState(std::unique_ptr<InodeTierState> state) {
  InodeTierState *expected = nullptr;
  if (tierState_.compare_exchange_strong(expected, state.get())) return state.release();
  return expected;
}

int Inode::FlushPutBuffers() {
  InodeTableState *state = tableState_.load();
  return state == nullptr ? 0 : state->FlushPutBuffers();
}

bool Inode::IsTableInode() const {
  std::lock_guard<std::mutex> lock(attrLock_);
  // Type and subtype are read under one lock, so both come from the same update.
  return fattr_.type == fs::FTKvstore &&
         (fattr_.subtype == fs::FSTKvTable || fattr_.subtype == fs::FSTKvIndexTable);
}

bool Inode::IsStripeletFile() const {
  std::lock_guard<std::mutex> lock(attrLock_);
  return fattr_.type == fs::FTRegular && fattr_.subtype == fs::FSTRegStripelet;
}

}  // namespace tesk
