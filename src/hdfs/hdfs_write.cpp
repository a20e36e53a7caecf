// Writes: hdfsWrite at the file's position and hdfsPwrite at a given one,
// through the client's write buffers.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "hdfs/async_library_write.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_io_checks.h"
#include "hdfs/hdfs_lookup.h"
#include "platform/trace.h"

namespace tesk {

// `end` is the last byte written, not one past it. A write of 2 bytes at kPageSize - 1 ends at
// kPageSize and so touches pages 0 and 1.
void HdfsFileImpl::InvalidatePages(uint64_t start, uint64_t end) {
  std::lock_guard<std::mutex> lock(pageCache_->mutex());
  const uint64_t first = start / kPageSize;
  const uint64_t last = end / kPageSize;
  const PlainFid &fid = inode_->primaryFid();
  if (first == last) {
    // A page that is not cached needs no mark.
    if (CachePage *page = pageCache_->FindPage(fid, first)) page->state = CachePage::kInvalid;
    return;
  }
  pageCache_->InvalidateRange(fid, first, last);
}

int64_t HdfsFileImpl::Write(bool positioned, const void *buffer, uint64_t offset,
                            int64_t length) {
  FileOpScope op(this);
  if (!CheckUsable()) {
    errno = EBADF;
    return -1;
  }
  // The offset argument counts only for positioned writes; hdfsWrite passes 0.
  if (!positioned) offset = GetPosition();
  const std::string name = FileName();
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Enter libhdfs write -- File %s, startOff: %llu, length: %llu", name.c_str(),
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
  // Has to return before the invalidation below, where offset 0 and length 0 would make the last
  // byte wrap around to the largest uint64_t.
  if (length == 0) return 0;
  if (!parts_->Data().inodes().IsValid(inode_)) {
    TESK_TRACE(LibHdfsApiSupport, Error,
               "write failed for file %s, startOff: %llu, length: %llu, error: Invalid inode ",
               name.c_str(), static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(length));
    errno = EBADF;
    return -1;
  }
  // Only a file open for both reading and writing can have cached pages that this write makes
  // stale.
  if (type_ == READ_WRITE_STREAM && pageCache_ != nullptr && !noPageInvalidate_) {
    InvalidatePages(offset, offset + static_cast<uint64_t>(length) - 1);
  }
  const char *data = static_cast<const char *>(buffer);
  int64_t total = 0;
  int64_t result = 0;
  while (total < length) {
    // The data goes out in pieces of at most kMaxWritePiece bytes: two and a half times that
    // length takes three calls, the last for the remaining half.
    const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(length - total, kMaxWritePiece));
    const int64_t n = parts_->Data().WriteBuffered(inode_, offset, data + total, piece);
    if (n < 0) {
      TESK_TRACE(LibHdfsApiSupport, Error, "write failed, file %s, error: %s(%lld)", name.c_str(),
                 ErrorText(static_cast<int>(-n)), static_cast<long long>(-n));
      errno = static_cast<int>(-n);
      result = -1;
      break;
    }
    // A short piece counts as a failure and is not continued. Pieces accepted before it stay
    // written, although the caller gets -1.
    if (static_cast<uint32_t>(n) < piece) {
      TESK_TRACE(LibHdfsApiSupport, Error,
                 "write failed, file %s, toWrite = %lld, wrote = %lld bytes", name.c_str(),
                 static_cast<long long>(piece), static_cast<long long>(n));
      errno = EIO;
      result = -1;
      break;
    }
    TESK_TRACE(LibHdfsApiSupport, Debug, "libhdfs write: File %s, bytesWritten: %d", name.c_str(),
               static_cast<int>(n));
    offset += static_cast<uint64_t>(n);
    total += n;
  }
  if (result == 0) result = total;
  // A failed write leaves the position where it was.
  if (!positioned && result != -1) {
    std::lock_guard<std::mutex> lock(posLock_);
    curPos_ = offset;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Exit libhdfs write -- File %s, startOff: %llu, length: %llu, bytesWritten: %d",
             name.c_str(), static_cast<unsigned long long>(offset),
             static_cast<unsigned long long>(length - total), static_cast<int>(result));
  return result;
}

}  // namespace tesk

using namespace tesk;

namespace {

// Nothing is written whose end would pass the largest file offset.
bool EndFits(uint64_t offset, tSize length) {
  // The subtraction stands on the right because offset + length could overflow. At INT64_MAX - 10
  // a length of 10 fits and 11 does not. `length` must not be negative, which WritableImpl has
  // checked.
  if (offset <= static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(length)) return true;
  TESK_TRACE(LibHdfsApi, Error, "write at %llu of %d bytes ends beyond the largest offset",
             static_cast<unsigned long long>(offset), static_cast<int>(length));
  errno = EFBIG;
  return false;
}

// Each check that fails here logs its own message and ends in the shared EINVAL below; when
// CheckedImpl fails, errno is not touched here. A null buffer is refused even for length 0.
HdfsFileImpl *WritableImpl(hdfsFS fs, hdfsFile file, const void *buffer, tSize length) {
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return nullptr;
  if ((impl->type() & OUTPUT_STREAM) == 0) {
    TESK_TRACE(LibHdfsApi, Error, "For a write operation, file->type should be OUTPUT_STREAM");
  } else if (buffer == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL buffer");
  } else if (length < 0) {
    TESK_TRACE(LibHdfsApi, Error, "length cannot be negative");
  } else {
    return impl;
  }
  errno = EINVAL;
  return nullptr;
}

}  // namespace

tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void *buffer, tSize length) {
  HdfsFileImpl *impl = WritableImpl(fs, file, buffer, length);
  // This position serves the range check only; HdfsFileImpl::Write reads it again for the write.
  if (impl == nullptr || !EndFits(impl->GetPosition(), length)) return -1;
  // When an asynchronous write function is in use it takes the place of HdfsFileImpl::Write, after
  // the same argument checks.
  if (AsyncLibraryWriteFn write = AsyncLibraryWriteInUse()) {
    return static_cast<tSize>(write(impl, fs->client, false, buffer, 0, length));
  }
  return static_cast<tSize>(impl->Write(false, buffer, 0, length));
}

tSize hdfsPwrite(hdfsFS fs, hdfsFile file, tOffset position, const void *buffer, tSize length) {
  HdfsFileImpl *impl = WritableImpl(fs, file, buffer, length);
  if (impl == nullptr) return -1;
  // Tested before the cast to unsigned: -1 would turn into a huge offset and be refused as EFBIG
  // instead of EINVAL.
  if (position < 0) {
    TESK_TRACE(LibHdfsApi, Error, "position cannot be negative");
    errno = EINVAL;
    return -1;
  }
  if (!EndFits(static_cast<uint64_t>(position), length)) return -1;
  if (AsyncLibraryWriteFn write = AsyncLibraryWriteInUse()) {
    return static_cast<tSize>(
        write(impl, fs->client, true, buffer, static_cast<uint64_t>(position), length));
  }
  return static_cast<tSize>(impl->Write(true, buffer, static_cast<uint64_t>(position), length));
}
