// The open-file object: initialisation, usability, position, read-ahead
// set-up, page cache, flush and close.
#include <cerrno>

#include "fs/client/thread_user.h"
#include "fs/data/io_buffers.h"
#include "hdfs/hdfs_handles.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// The bound is exclusive: a read-only file of exactly 8388608 bytes goes without read-ahead, one
// byte more turns it on.
constexpr uint64_t kReadAheadAbove = 8388608;
// In pages of 8192 bytes, 160 pages hold 1.25 MiB; 65 pages are one more than the 64 that a fetch
// of 524288 bytes fills.
constexpr int32_t kPagesWithReadAhead = 160;
constexpr int32_t kPagesWithout = 65;

}  // namespace

void HdfsFileImpl::Init(Inode *inode, ReadAheadQueue *queue) {
  inode_ = inode;
  raQueue_ = queue;
  chunkSize_ = inode != nullptr ? inode->CachedAttr().chunkSize : 0;
}

// The first call settles the identity and later ones change nothing. The thread's user wins over
// the client's default identity, which is asked for only when the thread has none.
void HdfsFileImpl::RecordIdentity() {
  if (identitySet_) return;
  if (const ThreadUserInfo *info = ThreadUser()) {
    openUid_ = info->uid;
    // ~0U stands for "no group"; the asynchronous fill tests for it before it passes a gid on.
    openGid_ = info->gids.empty() ? ~0U : info->gids.front();
  } else if (parts_ != nullptr) {
    const DefaultIdentity identity = parts_->client->Identity();
    openUid_ = identity.uid;
    openGid_ = identity.gids.empty() ? identity.gid : identity.gids.front();
  }
  identitySet_ = 1;
}

// Credentials without a uid count as none, so the thread's user or the client's default is taken
// instead.
void HdfsFileImpl::RecordIdentity(const fs::CredentialsMsg *creds) {
  if (creds == nullptr || !creds->has_uid()) {
    RecordIdentity();
    return;
  }
  if (identitySet_) return;
  openUid_ = creds->uid();
  openGid_ = creds->gids_size() > 0 ? creds->gids(0) : ~0U;
  identitySet_ = 1;
}

// The bits differ from those of HdfsStreamType: flag bit 0 means writing here, while stream bit 0
// means reading. Bit 1 is tested first, so flags 3 give READ_WRITE_STREAM.
uint32_t HdfsFileImpl::StreamTypeFromFlags(uint32_t flags) {
  if (flags & 0x2) return READ_WRITE_STREAM;
  if (flags & 0x1) return OUTPUT_STREAM;
  return INPUT_STREAM;
}

std::string HdfsFileImpl::FileName() const {
  if (inode_ == nullptr) return "(nil)";
  return std::string(inode_->CachedAttr().Name());
}

// Callers enter a FileOpScope before this check. Close sets closed_ first and reads the count
// afterwards, so an operation either sees the file closed here or is waited for by Close.
bool HdfsFileImpl::CheckUsable() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (closed_) {
    TESK_TRACE(LibHdfsApiSupport, Error, "File %p is closed, cannot perform op ",
               static_cast<void *>(this));
    return false;
  }
  if (inode_ == nullptr || (parts_ != nullptr && !parts_->Data().inodes().IsValid(inode_))) {
    TESK_TRACE(LibHdfsApiSupport, Error, "File %s doesn't have valid inode, cannot perform op ",
               FileName().c_str());
    return false;
  }
  return true;
}

uint64_t HdfsFileImpl::GetPosition() {
  std::lock_guard<std::mutex> lock(posLock_);
  return curPos_;
}

void HdfsFileImpl::SetPosition(uint64_t pos) {
  std::lock_guard<std::mutex> lock(posLock_);
  curPos_ = pos;
}

// Needs an inode, which is not checked here.
void HdfsFileImpl::SeekToEnd() {
  std::lock_guard<std::mutex> lock(posLock_);
  curPos_ = inode_->fileSize();
}

// Reads type_ and the inode's size, so both must be set before. It also sets fetchSize_, from
// which CreatePageCache takes its minimum, so it belongs before that call.
int32_t HdfsFileImpl::SetupReadAhead() {
  const PlainFid &fid = inode_->primaryFid();
  const bool on = ((type_ & INPUT_STREAM) != 0 && inode_->fileSize() > kReadAheadAbove) ||
                  type_ == READ_WRITE_STREAM;
  if (on) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "Read ahead is enabled for %u.%u.%u\n", fid.cid,
               fid.cinum, fid.uniq);
    raEnabled_ = 1;
    fetchSize_ = 65536;
    raSize_ = 262144;
    raDepth_ = 2;
    seqCount_ = 3;
    return kPagesWithReadAhead;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, "Read ahead is not enabled for %u.%u.%u\n", fid.cid,
             fid.cinum, fid.uniq);
  raEnabled_ = 0;
  fetchSize_ = 524288;
  raSize_ = 524288;
  raDepth_ = 1;
  return kPagesWithout;
}

// Running out of buffers is tolerated as long as one whole fetch fits: 8 pages for a fetchSize_ of
// 65536, 64 pages for 524288. With fewer the result is -1 and pageCache_ stays as it was.
int HdfsFileImpl::CreatePageCache(int32_t pages) {
  auto cache = std::make_unique<PageCache>(pages);
  int32_t added = 0;
  for (int32_t i = 0; i < pages; ++i) {
    void *buffer = AllocIoBuffer();
    if (buffer == nullptr) {
      TESK_TRACE(LibHdfsApiSupport, Error, "Could not allocate page, file %s", FileName().c_str());
      break;
    }
    CachePage *page = new CachePage;
    page->data = static_cast<char *>(buffer);
    // Empty pages get distinct indexes counting down from the top (2^64-1, 2^64-2, ...), which no
    // 64-bit file offset divided by 8192 can reach, so they never match a real page.
    page->pageIndex = ~0ULL - static_cast<uint64_t>(i);
    cache->AddPage(page);
    ++added;
  }
  if (added < fetchSize_ / static_cast<int32_t>(kPageSize)) return -1;
  pageCache_ = std::move(cache);
  return 0;
}

// A write-only stream gets no page cache. A cache that exists already is kept, whatever `pages`
// says.
int HdfsFileImpl::AttachClient(HdfsClient *parts, uint32_t type, int32_t pages) {
  parts_ = parts;
  if ((type & INPUT_STREAM) == 0) {
    raEnabled_ = 0;
    return 0;
  }
  if (pageCache_ == nullptr && CreatePageCache(pages) != 0) return -1;
  return 0;
}

int HdfsFileImpl::FlushWrites() {
  FileOpScope op(this);
  if (!CheckUsable()) {
    errno = EBADF;
    return -1;
  }
  const int err = parts_->Data().FlushBuffers(inode_, nullptr, true);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

// Unlike in FlushWrites, an error of the sync is handed back as the return value and is not put
// into errno here.
int HdfsFileImpl::flushToDisk(bool rangeSync, uint64_t minOff, uint64_t maxOff,
                              fs::AttrMsg *attributes) {
  FileOpScope op(this);
  if (!CheckUsable()) {
    errno = EBADF;
    return -1;
  }
  const FileAttr attr = inode_->CachedAttr();
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Enter flushToDisk File %s, rangeSync: %llu, minOff : %llu, maxOff : %llu",
             attr.name, static_cast<unsigned long long>(rangeSync),
             static_cast<unsigned long long>(minOff), static_cast<unsigned long long>(maxOff));
  const int result = parts_->Data().SyncFileAndConfirm(inode_, rangeSync, minOff, maxOff,
                                                       attributes);
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Exit flushToDisk File %s, rangeSync: %llu, minOff : %llu, maxOff : %llu",
             attr.name, static_cast<unsigned long long>(rangeSync),
             static_cast<unsigned long long>(minOff), static_cast<unsigned long long>(maxOff));
  return result;
}

void HdfsFileImpl::NoteModification(uint64_t offset) { inode_->NoteModifiedFrom(offset); }

// Returns once pendingRa_ is 0. The count is read under stateLock_, taken inside raWaitLock_, so
// code needing both must lock in that order; whoever brings the count to 0 has to notify
// raDrained_.
void HdfsFileImpl::WaitReadAheads() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    closed_ = 1;
  }
  std::unique_lock<std::mutex> lock(raWaitLock_);
  raDrained_.wait(lock, [&] {
    std::lock_guard<std::mutex> state(stateLock_);
    return pendingRa_ == 0;
  });
}

// Must not be called inside a FileOpScope of the same file, since the count it polls, once a
// second, would then never reach 0.
int HdfsFileImpl::Close(bool flush) {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    closed_ = 1;
  }
  while (opsInProgress_.load() != 0) CurrentClock().SleepNanos(1000000000LL);
  if ((type_ & INPUT_STREAM) != 0) {
    // Read-aheads asked for explicitly run even without the reader's own.
    WaitReadAheads();
    // The cache goes only after the read-aheads have drained, because their fills write into its
    // pages.
    pageCache_.reset();
  }
  int result = 0;
  if (inode_ != nullptr) {
    result = parts_->Data().CloseInode(inode_, flush);
    // With the inode cleared, a second Close returns 0 without closing it again.
    inode_ = nullptr;
  }
  return result;
}

}  // namespace tesk
