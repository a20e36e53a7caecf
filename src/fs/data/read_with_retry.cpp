// The read entry of the page-vector form: the access time, the read, and
// the tiered read of a file whose data lies in a storage tier.
#include <string>

#include "async/data/async_data_path.h"
#include "fs/data/data_path.h"
#include "fs/data/read_vector.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Counts calls, not repeats: the first try and at most two more.
constexpr int kTieredReadCalls = 3;

}  // namespace

int64_t DataPath::ReadRPCWithRetry(Inode *inode, uint64_t offset, uint32_t length,
                                   uint64_t intendReadTillOffset, int32_t iovCount, iovec *iovs,
                                   bool *eof, int32_t *lookupOut, uint64_t *localBytesRead,
                                   const fs::FidMsg *fid, const char *name, uint64_t chunkSize,
                                   Inode **outInode, fs::VcdAttr *vcdAttrs,
                                   int32_t *vcdAttrCount, bool useInodeFid, uint64_t vcdCookie) {
  // Switched to the asynchronous layer, the whole call goes there.
  if (AsyncDataPath *twin = AsyncTwin()) {
    return twin->AsyncReadAndWait(inode, offset, length, intendReadTillOffset, iovCount, iovs,
                                  eof, lookupOut, localBytesRead, fid, name, chunkSize, outInode,
                                  vcdAttrs, vcdAttrCount, useInodeFid, vcdCookie);
  }
  // The access time is looked at before the read and whatever its outcome. The null test is needed
  // because the check uses the inode at once.
  if (inode != nullptr && vcdAttrs == nullptr) CheckAndUpdateAtime(inode);
  if (inode == nullptr || !TieredFile(inode)) {
    const int64_t result =
        ReadRPC(inode, offset, length, intendReadTillOffset, iovCount, iovs, eof, lookupOut,
                localBytesRead, fid, name, chunkSize, outInode, vcdAttrs, vcdAttrCount, false,
                false, useInodeFid, vcdCookie, false, nullptr, false, nullptr, 0);
    // The server may be the first to tell that the file is tiered; that one error falls through to
    // the tiered read. Without an inode it goes back to the caller, since the tiered read cannot
    // do without one.
    if (result != -kTieredFile || inode == nullptr) return result;
  }
  return TieredReadIntoPages(inode, offset, length, iovCount, iovs, eof);
}

bool DataPath::TieredFile(Inode *inode) { return StateOf(inode).tiered.load(); }

// Gives back only data, `eof` and the byte count; the caller's other outputs are not passed in and
// stay as they are.
int64_t DataPath::TieredReadIntoPages(Inode *inode, uint64_t offset, uint32_t length,
                                      int32_t iovCount, iovec *iovs, bool *eof) {
  if (iovCount <= 0 || iovs == nullptr || eof == nullptr) return -kInvalid;
  // The tiered read fills one run of memory, so the whole read is staged here and spread over the
  // pages afterwards.
  std::string bytes(length, '\0');
  int64_t result = 0;
  int calls = 0;
  do {
    result = TieredReadRPC(inode, offset, length, length == 0 ? nullptr : &bytes[0], eof);
    ++calls;
  } while (result == -kTieredRetry && calls < kTieredReadCalls);
  TESK_TRACE(Client, Debug, "ReadRPC numRetry %d err %d", calls, static_cast<int>(result));
  if (result >= 0) {
    // Spreads the bytes read, not the bytes asked for: 10000 bytes from offset 0 over three page
    // entries set their lengths to 8192, 1808 and 0. After an error the entries are untouched.
    ScatterToPageVector(bytes.data(), offset, static_cast<uint64_t>(result), iovs, iovCount);
  }
  return result;
}

}  // namespace tesk
