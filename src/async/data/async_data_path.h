// async/data: the data path's asynchronous twins (chunk id look-up, reads
// with their checks, the write request of a write buffer, whole C API
// writes), page-cache fills and tiered read-ahead. Uses async/steps and the
// core of src/async.
//
// The asynchronous twins of a client's data path, used in place of its own
// steps while the process's data path is switched to the asynchronous layer
// (TESK_USE_ASYNC_DATA_PROCS "1"): the chunk id lookup, the read of a byte
// range (with the checksum test, decryption and decompression of every
// piece) and the write request of a write buffer. Each runs as steps on the
// dispatcher slot of its file and calls its completion once; the ...AndWait
// forms are their synchronous wrappers for the data path's callers, never
// to be called on a dispatcher slot.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "async/steps/chunk_fid_lookup.h"
#include "async/steps/fenn_async_client.h"
#include "async/steps/krell_comm.h"
#include "fileserver.pb.h"
#include "fs/data/write_request.h"
#include "fs/data_addressing.h"
#include "fs/inode/file_attr.h"

namespace tesk {

class AsyncDataPath;
class DataPath;
class FennClntWriteBuffer;
class Inode;
struct SfidRecord;

// The chunk id lookup of one file offset.
struct GetFidForOffsetWA {
  WorkItemHeader header{};
  ChunkFidLookup chunks;
  AsyncDataPath *twin = nullptr;
  Inode *inode = nullptr;
  uint64_t index = 0;
  bool isUpdate = false;
  fs::FidMsg *out = nullptr;
  bool *hole = nullptr;
  fs::CredentialsMsg creds;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// The write request of one write buffer, with its retries.
struct FennClientWriteWA {
  WorkItemHeader header{};
  KrellCall call;
  FennClntWriteBuffer *buffer = nullptr;
  fs::FidMsg fid;      // the chunk written
  fs::FidMsg primary;  // the file's: its slot runs the steps
  fs::WriteFileRequest request;
  fs::WriteFileResponse reply;
  WriteWire wire;
  bool encrypt = false;
  uint32_t procedure = 0;
  int32_t fallbacks = 0;
  int32_t resends = 0;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

// What the data path's full read asks beyond a byte range. Without an
// inode the file is read by `fid`, or by its parent `fid` and `name`, cut
// at `chunkSize` (0: not at all). With `iovs` the bytes land in the
// caller's page vector, else in one buffer.
struct AsyncReadAsk {
  iovec *iovs = nullptr;
  int32_t iovCount = 0;
  const fs::FidMsg *fid = nullptr;
  const char *name = nullptr;
  uint64_t chunkSize = 0;
  bool useInodeFid = false;  // the inode's own fid, not its chunk ids
  // VCD attributes, asked for when the array is given: at most
  // `vcdCapacity` are copied, all are counted.
  fs::VcdAttr *vcdAttrs = nullptr;
  int32_t vcdCapacity = 0;
  uint64_t vcdCookie = 0;
};

// The read of one byte range, piece by piece.
struct AsyncReadWA {
  WorkItemHeader header{};
  KrellCall call;
  GetFidForOffsetWA lookup;
  fs::FidMsg fid;  // the piece in flight goes there
  fs::FidMsg primary;
  fs::ReadFileRequest request;
  fs::ReadFileResponse reply;
  std::vector<char> scratch;  // the bulk data as it came
  std::vector<char> plain;    // and decrypted
  Inode *inode = nullptr;
  FileAttr attr;
  char *out = nullptr;
  uint64_t offset = 0;  // of the next byte to read
  uint64_t end = 0;
  int64_t total = 0;
  bool eof = false;
  bool hole = false;
  ChunkRange range;
  uint32_t procedure = 0;
  int32_t fallbacks = 0;
  int32_t decryptFailures = 0;
  bool staleRetried = false;
  bool checksumRetried = false;
  bool looping = false;  // a lookup started by NextPiece's loop
  bool foundInline = false;
  int32_t foundError = 0;
  AsyncReadAsk ask;
  int32_t entry = 0;    // the piece's first entry of the page vector
  int32_t entries = 0;  // and how many it takes
  int32_t vcdCount = 0;
  // Attributes and child fid of the last reply that carried both.
  bool haveAttr = false;
  fs::AttrMsg attrMsg;
  fs::FidMsg child;
  fs::CredentialsMsg creds;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};

class AsyncDataPath {
 public:
  // Starts the client's dispatcher slots when they do not run yet. Lives
  // as long as `path`, which owns it.
  explicit AsyncDataPath(DataPath *path);
  AsyncDataPath(const AsyncDataPath &) = delete;
  AsyncDataPath &operator=(const AsyncDataPath &) = delete;

  DataPath *path() const { return path_; }
  FennAsyncClient *client() { return &client_; }

  // The chunk id of `offset` (the file's own id where its data lies in
  // it) into *out, *hole set for a chunk a read finds missing; a write
  // allocates a missing chunk. completion(user data, 0 or an error), on
  // this thread when the map knows the id. `creds` null: the calling
  // thread's user.
  void GetFidForOffset(Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                       bool *hole, const fs::CredentialsMsg *creds, WorkItemCallback completion,
                       void *user_data, GetFidForOffsetWA *wa);
  // The wait for it, filled as FidMap::GetFidForOffset fills its outputs:
  // 0 or an error.
  int GetFidForOffsetAndWait(Inode *inode, uint64_t offset, bool isUpdate, fs::FidMsg *out,
                             SfidRecord *sfid, bool *hole, bool *eof);

  // Reads [offset, offset + length) of the file, below its cached size,
  // into `out`; completion(user data, 0 or an error) with wa->total bytes
  // read and wa->eof.
  void ReadRange(Inode *inode, uint64_t offset, uint32_t length, char *out,
                 const fs::CredentialsMsg &creds, WorkItemCallback completion, void *user_data,
                 AsyncReadWA *wa);
  // The same with the full choice of `ask`; `inode` may be null when
  // ask.fid is given. completion as above, with wa->vcdCount and, for a
  // read without inode, what the replies said of the file (wa->haveAttr).
  void ReadAsked(Inode *inode, uint64_t offset, uint32_t length, const AsyncReadAsk &ask,
                 const fs::CredentialsMsg &creds, WorkItemCallback completion, void *user_data,
                 AsyncReadWA *wa);
  // The read of the data path with the same arguments and results: bytes
  // read or a negated error; *eof when the end of the file was reached.
  int64_t AsyncReadAndWait(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                           bool *eof);
  // The data path's full read (DataPath::ReadRPCWithRetry) with its
  // arguments and results, tiered files included.
  int64_t AsyncReadAndWait(Inode *inode, uint64_t offset, uint32_t length,
                           uint64_t intendReadTillOffset, int32_t iovCount, iovec *iovs,
                           bool *eof, int32_t *lookupOut, uint64_t *localBytesRead,
                           const fs::FidMsg *fid, const char *name, uint64_t chunkSize,
                           Inode **outInode, fs::VcdAttr *vcdAttrs, int32_t *vcdAttrCount,
                           bool useInodeFid, uint64_t vcdCookie);

  // Sends the write request of `buffer` with the reply policy's retries;
  // completion(user data, 0 or an error) once.
  void DoWriteRPC(FennClntWriteBuffer *buffer, WorkItemCallback completion, void *user_data,
                  FennClientWriteWA *wa);
  int DoWriteAndWait(FennClntWriteBuffer *buffer);

 private:
  DataPath *path_;
  FennAsyncClient client_;
};

// The work areas a write buffer made on first use, freed (and forgotten)
// when the buffer is released.
FennClientWriteWA *FennClientWriteWAOf(FennClntWriteBuffer *buffer);
GetFidForOffsetWA *GetFidForOffsetWAOf(FennClntWriteBuffer *buffer);
void FreeFennClientWriteWA(FennClntWriteBuffer *buffer);
void FreeGetFidForOffsetWA(FennClntWriteBuffer *buffer);

}  // namespace tesk
