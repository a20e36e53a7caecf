// The data path of one file-system client: reads with per-block checksums,
// buffered writes through coalescing write buffers and the process-wide
// flush queue, the file-id map, sync, advice and hole punching, and the
// idle flusher that sends buffers left idle. Files are reached through
// their inodes, which live in the data path's inode table.
//
// Only the remote road exists: no shared-memory region is set up, so the
// local forms of reads and writes are never chosen.
#pragma once

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/data/deferred_ops.h"
#include "fs/data/fid_map.h"
#include "fs/data/flush_queue.h"
#include "fs/data/outstanding_requests.h"
#include "fs/inode/inode_table.h"
#include "fs/procedure_choice.h"
#include "platform/error_numbers.h"

namespace tesk {

class AsyncDataPath;
class DataPath;
class RpcBinding;
struct FennClientWriteWA;
struct ReadCallState;
struct GetFidForOffsetWA;

// The values a caller of a buffered write passes along with its data. With
// `given` (the Java write entry), whether blocks past the first 64 KiB of a
// chunk are compressed, the request's compression type and the block flag
// of plain blocks come from the caller; otherwise from the file and the
// client. `inlineFlush` sends the buffer on the writer's thread.
struct WriteCallerValues {
  bool given = false;
  bool compress = false;
  uint32_t compressionType = 0;
  bool blockFlag = false;
  bool inlineFlush = false;
};

// A run of contiguous bytes of one chunk waiting to be written, kept as
// the write request that sends it: 8 KiB blocks, each described by a block
// info, whose bytes lie in the buffer's compression pages (compressed past
// the first 64 KiB of the chunk when the file asks for it, else copied one
// block to a page) or, for an inline write of an uncompressed file, in the
// caller's own memory. Partial pages at either end of a write gather in the
// prebuf until the writes reach the end of the page, so every other block
// covers whole pages.
class FennClntWriteBuffer : public WriteBuffer {
 public:
  static constexpr size_t kMaxFree = 1025;
  // Free buffers that keep their prebuf page for the next use; the others
  // give it back, so that a burst of buffers does not stay pinned.
  static constexpr size_t kKeepMemory = 64;
  static constexpr int kMaxSendIov = 64;
  static constexpr int kCompressPages = 16;
  static constexpr uint32_t kPrebufSize = 8192;
  static constexpr uint32_t kMaxDataBytes = 524288;
  // A buffer whose wire length passes this is flushed before the next
  // piece; it never holds more than twice as much on the wire.
  static constexpr int32_t kFlushAboveWireBytes = 65536;

  // A buffer from the process-wide free list, else a new one.
  static FennClntWriteBuffer *Create(DataPath *path, Inode *inode);
  int32_t Flush(void **env) override;
  // Through the asynchronous data path: done(data, status) when written.
  void FlushAsync(void **env, Completion done, void *data) override;
  // Back to the free list while it holds fewer than kMaxFree buffers.
  void Release(void *env = nullptr) override;
  // Bytes the free list holds on to.
  static size_t FreeListBytes();

  // Starts the request of a new buffer at `chunkOffset` of chunk `fid`
  // (file offset `fileOffset`) with compression `type` (field 18; 0: not
  // set).
  void Begin(const fs::FidMsg &fid, uint64_t chunkOffset, uint64_t fileOffset, uint32_t type);
  // Whether the buffer must be sent before a piece of `length` bytes at
  // `fileOffset` (`chunkOffset` in chunk `fid`) can join it.
  bool FlushRequired(const fs::FidMsg &fid, uint64_t fileOffset, uint64_t chunkOffset,
                     uint32_t length) const;
  // Adds the blocks of `entries` (each inside one 8 KiB page, contiguous,
  // the first at `chunkOffset`) to the request; `remaining` bytes of the
  // write follow. True when the buffer is to be flushed now. *error is set
  // (5) when the blocks would not fit the buffer's entries or pages.
  bool AddCluster(const iovec *entries, int count, uint64_t chunkOffset, uint64_t remaining,
                  const WriteCallerValues &caller, int *error);
  // Copies `length` bytes at `fileOffset` (one page at most) into the
  // prebuf, which keeps the caller values of the write that started it;
  // true when the prebuf now ends on a page boundary.
  bool CopyIntoPrebuf(const fs::FidMsg &fid, uint64_t fileOffset, const char *data,
                      uint32_t length, const WriteCallerValues &caller);
  // Moves the prebuf into the request as one block (nothing when empty),
  // with the caller values it kept: AddCluster's answer, false when the
  // prebuf was empty.
  bool AddPrebufToCluster(uint64_t remaining, int *error);
  // Gives back the compression pages beyond those the output uses.
  void TrimCompressPages();
  // Gives back every compression page (pool pages only while the buffer
  // still owns them) and clears what the request referenced.
  void ReturnPages(bool ownsPoolPages);

  bool Empty() const { return wirelen_ == 0 && prebufLen_ == 0; }
  uint64_t dataBytes() const { return prebufLen_ + request.count(); }
  uint64_t endPosition() const { return startPosition + dataBytes(); }
  // The end others judge it by under the stripe lock: while a writer fills
  // it outside the lock, the end that writer will reach.
  uint64_t claimedEnd() const { return filling ? fillEnd : endPosition(); }
  bool Overlaps(uint64_t start, uint64_t end) const {  // [start, end)
    return startPosition < end && start < claimedEnd();
  }

  DataPath *path_ = nullptr;
  Inode *inode_ = nullptr;
  fs::FidMsg fid;            // chunk fid
  uint64_t chunkOffset = 0;  // offset in the chunk of the first byte
  uint64_t startPosition = 0;  // file offset of the first byte
  // Fields 1, 2, 3, 7, 13 and 18 as the blocks are added; the flush
  // fills the rest.
  fs::WriteFileRequest request;
  iovec compressIov_[kCompressPages] = {};
  int32_t ncompressiov_ = 0;
  int32_t outputPos_ = 0;  // bytes used in the compression pages
  iovec sendIov_[kMaxSendIov] = {};  // the data as it goes on the wire
  int32_t nsendiov_ = 0;
  int32_t wirelen_ = 0;
  // The send entries' pages belong to the shared-memory page pool.
  bool poolPages_ = true;
  // Cleared when a local write hands the pool pages to the server side.
  bool pageOwnership_ = true;
  char *prebuf_ = nullptr;  // one page, kept across uses
  uint64_t prebufStart_ = 0;  // file offset of its first byte
  uint32_t prebufLen_ = 0;
  fs::FidMsg prebufFid_;
  // The caller values of the write that started the prebuf, as its block
  // is added: the compression type only as whether one was given, which
  // also becomes the block flag of that block.
  struct Replay {
    bool given = false;
    bool compress = false;
    bool typeGiven = false;
    bool blockFlag = false;
  } replay_;
  fs::CredentialsMsg creds;
  int64_t idleSince = 0;  // seconds, while it is the file's current buffer
  // Under the stripe lock: a writer is filling it in hand-off (up to
  // fillEnd), and whether a reader or a sync waits for it, in which case
  // it is flushed after the fill rather than made current again (set
  // under the lock, readable without it).
  bool filling = false;
  uint64_t fillEnd = 0;
  std::atomic<bool> waitedFor{false};
  bool retriedOnStale = false;
  // The asynchronous data path's work areas (write, chunk id lookup), made
  // on first use and freed on release, and the completion of the
  // asynchronous flush in progress.
  FennClientWriteWA *writeWA = nullptr;
  GetFidForOffsetWA *fidWA = nullptr;
  Completion flushDone = nullptr;
  void *flushDoneData = nullptr;

 private:
  // Appends one send entry, extending the last when `join` and the bytes
  // continue it in memory: false when the entries are used up.
  bool AddSendEntry(char *base, size_t length, bool join);
  void AddShmIovec(fs::WriteRequestBlockInfo *block, const char *base, size_t length);
  // Compresses one page into the compression pages: 0, or the
  // compressor's failure.
  int CompressBlock(const iovec &entry, fs::WriteRequestBlockInfo *block, uint32_t type,
                    int *error);
};

// Write-buffer state of one file, guarded by the file's stripe lock (but
// for `tiered`).
struct FileWriteState {
  PlainFid fid;  // the file the inode stood for when the state was made
  FennClntWriteBuffer *current = nullptr;
  std::vector<FennClntWriteBuffer *> handOff;   // detached, waiting to flush
  std::vector<FennClntWriteBuffer *> flushing;  // handed to the flush path
  int32_t buffers = 0;
  int32_t writeError = 0;
  int64_t lastAtimeCheck = 0;  // wall-clock seconds
  // The file's data lies in a storage tier: reads go to the tiered read at
  // once.
  std::atomic<bool> tiered{false};
};

class DataPath : public InodeTableHooks {
 public:
  static constexpr uint16_t kProgram = 28;
  static constexpr uint32_t kFlushAboveBytes = FennClntWriteBuffer::kFlushAboveWireBytes;
  // A read the file server refuses because the file's data lies in a
  // storage tier, and a tiered read that must be made again.
  static constexpr int kTieredFile = ::tesk::kTieredFile;
  static constexpr int kTieredRetry = kFault;

  explicit DataPath(FennClient *client);
  ~DataPath() override;
  DataPath(const DataPath &) = delete;
  DataPath &operator=(const DataPath &) = delete;

  FennClient *client() { return client_; }
  InodeTable &inodes() { return inodes_; }
  FidMap &fidMap() { return fidMap_; }
  ProcedureChoice &procedures() { return procedures_; }
  // The referenced inode of `fid` with the given attributes.
  Inode *OpenInode(const fs::FidMsg &fid, const FileAttr &attr);

  // Reads: bytes read (0 or more) or a negated error; `eof` when the end
  // of the file was reached.
  int64_t ReadRPCWithRetry(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                           bool *eof);
  int64_t ReadRPC(Inode *inode, uint64_t offset, uint32_t length, void *buffer, bool *eof);
  // The full forms, into the caller's page vector (read_vector.h). Without
  // an inode the file is read by `fid`, or by its parent `fid` and `name`;
  // `chunkSize` then cuts the read (0: not at all), and the attributes the
  // server returns become an inode, stored with a reference the caller
  // releases in `outInode` when given. With `vcdAttrs`, `*vcdAttrCount`
  // holds the array's capacity on entry and the attributes the replies
  // carried on return (those beyond the capacity are not copied).
  // `localBytesRead` receives the bytes read through the shared-memory
  // region; `lookupOut` is accepted for callers' sake and left as it is.
  int64_t ReadRPCWithRetry(Inode *inode, uint64_t offset, uint32_t length,
                           uint64_t intendReadTillOffset, int32_t iovCount, iovec *iovs,
                           bool *eof, int32_t *lookupOut, uint64_t *localBytesRead,
                           const fs::FidMsg *fid, const char *name, uint64_t chunkSize,
                           Inode **outInode, fs::VcdAttr *vcdAttrs, int32_t *vcdAttrCount,
                           bool useInodeFid, uint64_t vcdCookie);
  // With, further: no checksum test, never through the shared-memory
  // region, the inode's own fid instead of its chunk fids, fail at once on
  // an unusable server, the reply's extra value (0 when absent), and
  // stream mode (the vector as one byte stream, no chunking, sent with an
  // access token).
  int64_t ReadRPC(Inode *inode, uint64_t offset, uint32_t length, uint64_t intendReadTillOffset,
                  int32_t iovCount, iovec *iovs, bool *eof, int32_t *lookupOut,
                  uint64_t *localBytesRead, const fs::FidMsg *fid, const char *name,
                  uint64_t chunkSize, Inode **outInode, fs::VcdAttr *vcdAttrs,
                  int32_t *vcdAttrCount, bool skipCrc, bool forceRemote, bool useInodeFid,
                  uint64_t vcdCookie, bool failFast, int64_t *extraOut, bool streamMode,
                  const char *tokenText, uint64_t tokenValue);
  // The read of a tiered file through the tiering gateway of its volume;
  // -kTieredRetry when the size it worked with was out of date (the
  // file's attributes are then fresh again).
  int64_t TieredReadRPC(Inode *inode, uint64_t offset, uint32_t length, void *buffer,
                        bool *eof);
  // Whether reads of `inode` go to the tiered read at once, and that read
  // into a page vector with its retries: bytes read or a negated error.
  bool TieredFile(Inode *inode);
  // Sends every later read of `inode` to the tiered read at once.
  void MarkTiered(Inode *inode);
  // Attributes of a tiered file's backend file (a fragment's fid), asked
  // once of its container's servers: 0 or an error.
  int GetattrOfBackend(const fs::FidMsg &fid, FileAttr *attr);
  int64_t TieredReadIntoPages(Inode *inode, uint64_t offset, uint32_t length, int32_t iovCount,
                              iovec *iovs, bool *eof);

  // The asynchronous twin of this data path while the process's data path
  // is switched to the asynchronous layer (TESK_USE_ASYNC_DATA_PROCS "1");
  // null otherwise.
  AsyncDataPath *AsyncTwin();
  uint64_t clientId() const { return clientId_; }

  // Buffered writes: bytes accepted or a negated error. The data comes as
  // `entryCount` entries, each the bytes of the write inside one 8 KiB page
  // of the file (from the write position to the page end, or to the end of
  // the write); any other cut is refused with -22.
  int64_t WriteBuffered(Inode *inode, uint64_t offset, uint32_t length, int32_t entryCount,
                        const iovec *entries, const WriteCallerValues &caller);
  // The same for one run of memory, with no caller values.
  int64_t WriteBuffered(Inode *inode, uint64_t offset, const void *data, uint32_t length,
                        bool inlineFlush = false);
  // Sends the buffers of `inode` that begin below `*upTo` (all when null);
  // with `wait` waits for them. The file's recorded write error or 0.
  int FlushBuffers(Inode *inode, const uint64_t *upTo, bool wait);
  int FlushBuffers(Inode *inode, const uint64_t *limit) override {
    return FlushBuffers(inode, limit, true);
  }
  int Unlink(const PlainFid &, const char *) override { return 0; }
  void ForgetChunkFids(const PlainFid &fid) override { fidMap_.InvalidateFile(fid); }
  // Makes a read of [start, end) wait for the writes it must see.
  void CheckIfReadOverlapsWrite(Inode *inode, uint64_t start, uint64_t end, uint64_t *modCount);
  // Flushes (when asked), then releases the caller's reference: the write
  // error of the file or 0.
  int CloseInode(Inode *inode, bool flush);
  int32_t WriteError(Inode *inode);
  int32_t BufferCount(Inode *inode);

  // One write request of a buffer, with its retries: 0 or an error.
  int DoWrite(FennClntWriteBuffer *buffer);
  int AllocateFid(Inode *inode, uint64_t chunkIndex, fs::FidMsg *out);
  // The fids of `count` chunks from `first` (at most 64 are taken up):
  // those returned fill `fids` from position 0 and are added to `*mask`.
  int FetchFidsForChunks(Inode *inode, uint64_t first, int32_t count, fs::FidMsg *fids,
                         uint64_t *mask, bool *eof);

  // Sync, advice, hole punching: 0 or an error.
  int SyncFileAndConfirm(Inode *inode, bool rangeSync, uint64_t rangeStart, uint64_t rangeEnd,
                         fs::AttrMsg *attrOut);
  // The full form: the file by its inode (buffers flushed first, every
  // chunk synced), else by `fid`; `value` (0: none), `secondFid`,
  // `attrChanges` and `flag` go to the server as given. Attributes in the
  // reply refresh the file's inode and fill `attrOut`.
  int SyncFileAndConfirm(Inode *inode, const fs::FidMsg *fid, uint64_t value,
                         const fs::FidMsg *secondFid, const fs::SetattrMsg *attrChanges,
                         int32_t flag, bool rangeSync, uint64_t rangeStart, uint64_t rangeEnd,
                         fs::AttrMsg *attrOut);
  int SyncFile(Inode *inode);
  int AdviseFile(Inode *inode, fs::AdviseFileType kind, uint64_t offset, uint64_t length,
                 bool wholeFile);
  // With an access token (text and value) sent along with every piece.
  int AdviseFile(Inode *inode, fs::AdviseFileType kind, uint64_t offset, uint64_t length,
                 bool wholeFile, const char *tokenText, uint64_t tokenValue);
  // One try of a prepared advice request (its ranges filled by the caller)
  // to a server of container `cid`: 0, the RPC error, the reply status or
  // the binding error.
  int AdviseFidForRanges(uint32_t cid, fs::AdviseFileRequest *request);
  int PunchHole(const fs::FidMsg &fid, uint64_t firstCluster, uint64_t lastCluster,
                FileAttr *attrOut);
  int GetChunkFidForOffset(Inode *inode, uint64_t chunkIndex, fs::FidMsg *out);

  // The chunk fid holding `offset` (cleared for a hole or past the end of
  // the file; the file's own fid at offset 0 with `usePrimaryAtZero`) and
  // the host names and ports of its container's servers and master (none
  // for a client without a container location cache). Any output but
  // `fid` may be null. 0, the lookup's error, or the location cache's
  // negated error when the container cannot be located.
  int GetFidMap(Inode *inode, uint64_t offset, std::vector<std::string> *hosts,
                std::vector<uint16_t> *ports, std::string *masterHost, uint16_t *masterPort,
                bool usePrimaryAtZero, fs::FidMsg *fid);

  // Cluster scans: up to `count` cluster descriptions of `fid` from offset
  // `start` (the caller pages on while `hasmore`), and the extents the
  // file owns from `start`, appended to `blocks` with contiguous ones
  // joined up to 16 MiB. 0 or an error.
  int GetClusterDesc(const fs::FidMsg &fid, uint64_t start, uint32_t count,
                     fs::ScanFileClustersResponse *response, bool flag9, bool flag10);
  int GetOwnedBlockOffsets(const fs::FidMsg &fid,
                           google::protobuf::RepeatedPtrField<fs::OwnedBlocks> *blocks,
                           uint64_t start, bool forOffload, bool flag7, bool *more, bool *flag5,
                           const fs::CredentialsMsg *creds, fs::FidMsg *primaryFid,
                           bool useGivenCredentials);

  // The client's table-layer requests waiting for completion (throttled
  // adders wait while the process has too many).
  void AddOutstandingRequest(OutstandingRequest *request, bool throttle) {
    outstanding_.Add(request, throttle);
  }
  OutstandingRequests &outstandingRequests() { return outstanding_; }

  // Called on a writer's thread while it fills a buffer in hand-off,
  // outside the stripe lock (tests hold a writer there).
  void SetFillObserver(std::function<void(const FennClntWriteBuffer &)> observer) {
    fillObserver_ = std::move(observer);
  }

  // Idle flushing: one pass now (the thread runs one a second).
  void IdleFlushPass();
  // Buffers flushed by the idle flusher so far.
  uint64_t idleFlushes() const { return idleFlushes_.load(); }

  void FinishFlush(FennClntWriteBuffer *buffer, int status);

  // The asynchronous flush path. FlushWriteAsync writes `buffer` (once
  // more with a fresh chunk id after a stale one), finishes its flush and
  // then done(data, status). AddClustersToBufferAsync adds a piece as the
  // buffered write does, with the given credentials (null: the calling
  // thread's) and done(data, status): the flush's status for an inline
  // flush, else the file's write error before it returns. The throttles
  // still block.
  void FlushWriteAsync(FennClntWriteBuffer *buffer, WriteBuffer::Completion done, void *data);
  void AddClustersToBufferAsync(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                                uint64_t chunkOffset, const iovec *entries, int count,
                                uint32_t length, const WriteCallerValues &caller,
                                const fs::CredentialsMsg *creds, WriteBuffer::Completion done,
                                void *doneData);
  // After a successful write: the reply's attributes into the inode and the
  // file's modification-time update, sent at once only when the calling
  // thread may wait for a reply (never on a dispatcher slot).
  void AfterWrite(FennClntWriteBuffer *buffer, const fs::WriteFileResponse &reply,
                  bool mayWaitForReply);

  // Access and modification times (deferred to the idle flusher while it
  // runs). Before a read: pushes the file's access time when the file
  // tracks it, at most once an hour.
  void CheckAndUpdateAtime(Inode *inode);
  // The access-time update of `fid`: 0 or an error.
  int UpdateAtime(const PlainFid &fid);
  // Fresh attributes of `fid`: whether the file tracks its access time
  // (false when they cannot be had).
  bool AtimeTracked(const PlainFid &fid);
  // The modification-time update of `fid`: 0 or an error.
  int SendMtimeUpdate(const PlainFid &fid);
  // The access-time update of `fid`, a failure logged.
  void SendAtimeUpdate(const PlainFid &fid);
  // The two updates sent as the given user (gid -1: none).
  void SendAtimeUpdateAs(const PlainFid &fid, uint32_t uid, int32_t gid);
  void SendMtimeUpdateAs(const PlainFid &fid, uint32_t uid, int32_t gid);
  // Queues `op` on the idle flusher: 0, or -1 (the caller deletes it).
  int EnqueueInodeAction(InodeDeferredOp *op);
  // Sends the file's queued access-time update now.
  void FlushDeferredAtime(Inode *inode);
  bool idleFlusherRunning() const { return idleStarted_; }
  DeferredOps &deferredOps() { return deferred_; }

 private:
  friend class FennClntWriteBuffer;
  friend class TieredRoad;
  static void *IdleThread(void *self);
  FileWriteState &StateOf(Inode *inode);
  // One piece of a write (its page entries) into the file's buffers: 0 or
  // the file's write error.
  int AddToBuffer(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                  uint64_t chunkOffset, const iovec *entries, int count, uint32_t length,
                  const WriteCallerValues &caller);
  // The steps of both: with `done`, an inline flush ends through it and
  // true is returned; false otherwise, with the file's write error in
  // *error.
  bool AddToBufferSteps(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                        uint64_t chunkOffset, const iovec *entries, int count,
                        uint32_t length, const WriteCallerValues &caller,
                        const fs::CredentialsMsg *creds, WriteBuffer::Completion done,
                        void *doneData, int *error);
  // Field 18 of a new buffer's request: the caller's compression type when
  // given; else, while the client uses the newer read and write
  // procedures, the file's type when it names one (1 to 3), otherwise 1;
  // else not set.
  uint32_t NewBufferCompressionType(Inode *inode, const WriteCallerValues &caller);
  // Under the stripe lock: hands the file's current buffer (if any) to the
  // flush path, then waits (without the lock) while the flush queue is
  // backlogged and the file has no write error.
  void FlushCurrentBuffer(std::unique_lock<std::mutex> &lock, FileWriteState &state);
  // Under the stripe lock: sends `buffer` (queued, or inline on this
  // thread); true when the flush queue is backlogged.
  bool HandOff(std::unique_lock<std::mutex> &lock, FileWriteState &state,
               FennClntWriteBuffer *buffer, bool inlineFlush,
               WriteBuffer::Completion done = nullptr, void *doneData = nullptr);
  // The hand-off through the asynchronous data path, under the stripe lock
  // (released around an inline flush): queued, or an inline flush whose
  // end calls done (null: waited for here). True when backlogged.
  bool EnqueueFlushAsync(std::unique_lock<std::mutex> &lock, FennClntWriteBuffer *buffer,
                         bool inlineFlush, WriteBuffer::Completion done, void *doneData);
  // Waits until no buffer of the file overlapping [start, end) is being
  // flushed, and, with `inflight`, none waits to be flushed either.
  void WaitForOverlapping(std::unique_lock<std::mutex> &lock, WriteStripe &stripe,
                          FileWriteState &state, uint64_t start, uint64_t end, bool inflight);
  // Waits until every buffer in hand-off that begins below `end` has been
  // flushed (those a writer is filling are flushed once filled).
  void WaitForInflight(std::unique_lock<std::mutex> &lock, WriteStripe &stripe,
                       FileWriteState &state, uint64_t end);
  // One piece into the caller's entries: 0 with the bytes the server
  // returned, or a (positive) error.
  int ReadPiece(ReadCallState &call, const fs::FidMsg &fid, uint64_t chunkOffset,
                uint32_t count, uint64_t fileOffset, iovec *callerIov, int32_t callerCount,
                uint32_t *got);
  int FlushWrite(FennClntWriteBuffer *buffer);
  // DoWrite's tries: 0 or an error.
  int DoWriteTries(FennClntWriteBuffer *buffer);
  // Syncs every chunk of the file but the first: 0 or the first failure.
  int SyncChunksAfterFirst(Inode *inode);
  // The file's cached attributes and its access-time check stale, so that
  // nothing trusts them until fetched again.
  void MarkAttributesStale(Inode *inode);
  // The file's attributes from its server into the inode: 0 or an error.
  int RefreshAttributes(Inode *inode);
  // Sends the file's queued modification-time update now (or waits for
  // the idle flusher that is sending it).
  void FlushDeferredMtime(Inode *inode);
  void RunDueDeferredOps();
  int ClearSetIdBits(Inode *inode);
  // One advice request, sent once; its failure only logged.
  void SendAdvice(const char *fileName, const fs::AdviseFileRequest &request);
  int SendCall(const char *name, uint16_t procedure, const fs::FidMsg &fid, bool isUpdate,
               google::protobuf::MessageLite *request, fs::CredentialsMsg *creds,
               google::protobuf::MessageLite *reply, const RequestLine &requestLine = nullptr);

  FennClient *client_;
  InodeTable inodes_;
  FidMap fidMap_;
  ProcedureChoice procedures_;
  uint64_t clientId_ = 0;

  std::mutex statesMutex_;
  std::map<Inode *, std::unique_ptr<FileWriteState>> states_;

  StopSignal stop_;
  bool idleStarted_ = false;
  pthread_t idleThread_{};
  std::atomic<uint64_t> idleFlushes_{0};
  DeferredOps deferred_;
  OutstandingRequests outstanding_;
  std::once_flag twinOnce_;
  std::unique_ptr<AsyncDataPath> twin_;
  std::function<void(const FennClntWriteBuffer &)> fillObserver_;
};

}  // namespace tesk
