#include "async/data/library_write.h"

#include <cerrno>

#include "hdfs/hdfs_handles.h"
#include "platform/trace.h"

namespace tesk {

int64_t AsyncLibraryWrite(HdfsFileImpl *file, FennClient *client, bool positioned,
                          const void *buffer, uint64_t offset, int64_t length) {
  if (file == nullptr || client == nullptr) {
    errno = EBADF;
    return -1;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, "AsyncLibraryWrite: positioned %d, off %llu, length %lld",
             positioned ? 1 : 0, static_cast<unsigned long long>(offset),
             static_cast<long long>(length));
  // The file's write path: with the data path switched, its buffer adds,
  // chunk id lookups and flushes are the layer's.
  return file->Write(positioned, buffer, offset, length);
}

}  // namespace tesk
