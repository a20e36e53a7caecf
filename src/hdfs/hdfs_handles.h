// The objects behind the handles of the file-system C API: the connection
// (hdfsFS), the open file (hdfsFile with its HdfsFileImpl) and the parts
// of a file-system client that the C API works through. A registered
// client's parts (HdfsClient: namespace operations, data path, volume
// answers) are made with the client and owned by the registry; a handle
// reaches them through its `parts` pointer, or HdfsClientOf (client) for a
// client found later (a link into another cluster).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "async/work_area.h"
#include "fs/client/fenn_client.h"
#include "fs/data/data_path.h"
#include "fs/data/page_cache.h"
#include "fs/data/read_ahead.h"
#include "fs/ops/namespace_client.h"
#include "tesk/hdfs.h"

namespace tesk {

class FcClusterEntry;
class FennAsyncClient;
class HdfsFileImpl;

// One registered client and what the C API needs of it. Lives from its
// registration until RemoveClient or the stale-client cleaner frees it.
struct HdfsClient {
  HdfsClient();
  ~HdfsClient();
  HdfsClient(const HdfsClient &) = delete;
  HdfsClient &operator=(const HdfsClient &) = delete;

  FennClient *client = nullptr;
  std::unique_ptr<VolumeLocator> volumes;
  std::unique_ptr<DataPath> data;       // owns the inode table
  std::unique_ptr<NamespaceClient> ops;  // shares the data path's inode table
  FcClusterEntry *entry = nullptr;       // the cluster entry of a shared client
  bool newInstance = false;
  bool attached = false;   // the shared client of `entry` (registry lock)
  std::atomic<int64_t> lastUseMs{0};
  // Calls running through the client right now; the cleaner leaves a
  // client alone while it is not 0 (besides its reference count).
  std::atomic<int32_t> callsInProgress{0};
  std::atomic<int32_t> openFiles{0};
  // The files open through the client (opened with hdfsOpenFile): the
  // last disconnect of a new-instance client flushes and closes them.
  std::mutex filesLock;
  std::set<HdfsFileImpl *> files;
  std::atomic<bool> clientFlag{false};  // raised by SetClientFlag
  // Names of volumes by id, as the location server gave them.
  VolumeCache volumeNames;
  HdfsClient *nextRegistered = nullptr;

  NamespaceClient &Ops() { return *ops; }
  DataPath &Data() { return *data; }
  // The asynchronous API's client over these parts, made on first use, and
  // its end (before the parts it uses go).
  FennAsyncClient *Async();
  void DropAsync();

 private:
  std::once_flag asyncOnce_;
  std::unique_ptr<FennAsyncClient> async_;
};

// The parts of a registered client, or null.
HdfsClient *HdfsClientOf(FennClient *client);

// Flushes every file open for writing through `parts`: 0, or the errno of
// the first flush that failed (every file is tried).
int FlushOpenWriters(HdfsClient *parts);
// Closes every file still open through `parts` (the last handle of a
// new-instance client goes): each caller's handle is left empty, so that
// a later call with it fails instead of reaching freed memory, and a
// later hdfsCloseFile of it gives it back (retired_handles.h).
void CloseOpenFiles(HdfsClient *parts);

// Counts a call running through `parts` for its scope and stamps the
// client's last use.
class HdfsClientUse {
 public:
  explicit HdfsClientUse(HdfsClient *parts);
  ~HdfsClientUse();
  HdfsClientUse(const HdfsClientUse &) = delete;
  HdfsClientUse &operator=(const HdfsClientUse &) = delete;

 private:
  HdfsClient *parts_;
};

// Stream types of an open file: bit 0 allows reads, bit 1 writes.
enum HdfsStreamType : uint32_t {
  INPUT_STREAM = 1,
  OUTPUT_STREAM = 2,
  READ_WRITE_STREAM = 3,
};


// Hooks the read-ahead worker calls around a page fill, each with the
// file's hook data first.
struct ReadAheadHooks {
  void (*beforeFill)(void *data, CachePage **pages, int32_t count) = nullptr;
  void (*afterFill)(void *data) = nullptr;
  // Before an asynchronous fill: starts work of its own and, when done,
  // calls requeue(request, 0); `context` is the request's scratch space.
  void (*beforeAsyncFill)(void *data, void (*requeue)(void *, int32_t), void *request,
                          void *context) = nullptr;
  void (*afterAsyncFill)(void *data, CachePage **pages, int32_t count) = nullptr;
};

struct ReadPagesWA;

// The object of one open file.
class HdfsFileImpl : public ReadAheadTarget {
 public:
  static constexpr uint64_t kPageSize = 8192;
  static constexpr uint32_t kMaxPreadPiece = 131072;
  static constexpr uint32_t kMaxWritePiece = 1048576;

  void Init(Inode *inode, ReadAheadQueue *queue);

  // Once per object: the calling thread's uid and first gid, or those of
  // `creds` when given.
  void RecordIdentity();
  void RecordIdentity(const fs::CredentialsMsg *creds);
  // The stream type of the asynchronous open's flags: 3 with bit 1, else 2
  // with bit 0, else 1.
  static uint32_t StreamTypeFromFlags(uint32_t flags);
  bool CheckUsable();
  uint64_t GetPosition();
  void SetPosition(uint64_t pos);
  void SeekToEnd();
  // Chooses the read-ahead parameters; the pages the page cache gets.
  int32_t SetupReadAhead();
  int CreatePageCache(int32_t pages);
  int AttachClient(HdfsClient *parts, uint32_t type, int32_t pages);
  int FlushWrites();
  // Makes the file's writes durable at its server (every chunk, or only
  // [minOff, maxOff] with `rangeSync`); the reply's attributes into
  // `attributes` when given. 0, -1 with errno 9 for an unusable file, or
  // the sync's error.
  int flushToDisk(bool rangeSync, uint64_t minOff, uint64_t maxOff, fs::AttrMsg *attributes);
  void NoteModification(uint64_t offset);
  void WaitReadAheads();
  int Close(bool flush);

  // Reads and writes: bytes or -1 with errno.
  int64_t Read(void *buffer, uint64_t position, int64_t length);
  int64_t Pread(void *buffer, uint64_t position, int64_t length);
  // A positioned read through the page cache (the position of the file
  // stays): bytes, or -1 with errno.
  int64_t PreadPages(void *buffer, uint64_t position, int64_t length);
  // Queues the read-ahead of [start, end] in windows of `size` bytes, read
  // as the user of `creds` (null: the opener).
  void ReadAheadRange(uint64_t start, uint64_t end, uint64_t size,
                      const fs::CredentialsMsg *creds);
  // Gives page references back (an asynchronous read's): to the cache, whose
  // waiting readers are then woken; or, with `free`, pages of the caller's
  // own, which are destroyed. The slots are cleared.
  void ReleasePages(CachePage **pages, int32_t count, bool free);
  int64_t Write(bool positioned, const void *buffer, uint64_t offset, int64_t length);
  void InvalidatePages(uint64_t start, uint64_t end);

  // Page operations (sequential reads and the read-ahead worker).
  void GetPage(CachePage **page, uint64_t offset, uint64_t length, bool wait);
  void FillPages(CachePage **pages, int32_t count, uint64_t wantedIndex, CachePage **wanted,
                 bool fromReadAhead);
  bool MaybeReadAhead();
  // Fills the pages (in state filling, referenced) on the asynchronous
  // layer while the data path is switched to it, else here; then
  // completion(argument, 0 or the error). The pages end as FillPages
  // leaves them; their waiters are woken. `creds` null or empty: the
  // opener's.
  void FillPagesAsync(CachePage **pages, int32_t count, uint64_t wantedIndex, CachePage **wanted,
                      bool fromReadAhead, const fs::CredentialsMsg *creds,
                      void (*completion)(void *, int32_t), void *argument, ReadPagesWA *wa);
  // The read-ahead worker's side.
  void FillPages(const std::vector<CachePage *> &pages) override;
  void ReadAheadDone() override;
  bool StartFillHook(ReadAheadRequest *request) override;
  void FillPagesAsync(ReadAheadRequest *request) override;
  void AsyncFillDone(ReadAheadRequest *request) override;
  void FreeAsyncReadWork(void *work) override;
  void ReleaseCurPage();
  // ReleaseCurPage, then the fresh page holding `offset` as curPage_, in
  // one hold of the cache lock; false, with no page held, when the cache
  // has none ready (absent, filling or stale): GetPage then fetches it.
  bool SwapCurPage(uint64_t offset);
  bool PageFresh(const CachePage *page);
  // Sets the calling thread's user to the file's opener, whom its reads
  // go as.
  void ReadAsOpener();

  Inode *inode() const { return inode_; }
  // The file's name for log lines ("(nil)" without an inode).
  std::string FileName() const;
  HdfsClient *parts() const { return parts_; }
  uint32_t type() const { return type_; }
  PageCache *pageCache() const { return pageCache_.get(); }
  bool readAheadEnabled() const { return raEnabled_ != 0; }
  int32_t fetchSize() const { return fetchSize_; }

  ReadAheadHooks raHooks_;
  void *raHookData_ = nullptr;
  AsyncCredBlock asyncCreds_{0, -1, {}};  // the plain credentials an asynchronous open copies in
  uint64_t reserved64_ = ~0ULL;
  CachePage *curPage_ = nullptr;
  Inode *inode_ = nullptr;
  std::unique_ptr<PageCache> pageCache_;
  ReadAheadQueue *raQueue_ = nullptr;
  HdfsClient *parts_ = nullptr;  // the client the file was opened through
  bool ownReference_ = false;    // the file holds a reference on parts_ (CountFileOpen)
  hdfsFile handle_ = nullptr;    // the caller's handle of a file opened by path
  uint64_t curPos_ = 0;
  uint64_t raPos_ = 0;
  uint64_t chunkSize_ = 0;
  int32_t pendingRa_ = 0;
  uint8_t raEnabled_ = 0;
  uint64_t totalBytesRead_ = 0;
  uint64_t localBytesRead_ = 0;
  uint64_t lastPage_ = 0;
  int32_t seqCount_ = 0;
  int32_t raSize_ = 131072;
  int32_t fetchSize_ = 65536;
  int32_t raDepth_ = 2;
  uint8_t closed_ = 0;
  std::atomic<int32_t> opsInProgress_{0};
  uint32_t openUid_ = ~0U;
  uint32_t openGid_ = ~0U;
  uint8_t identitySet_ = 0;
  uint8_t noPageInvalidate_ = 0;
  uint32_t type_ = 0;
  std::mutex posLock_;
  std::mutex raWaitLock_;
  std::condition_variable raDrained_;
  std::mutex stateLock_;
  uint8_t writeFlag_ = 0;
};

// Cuts `length` bytes of `buffer`, standing for file offset `offset`, into
// entries at the file's 8 KiB page boundaries (at most `count`): the
// entries used.
int32_t fillIov(iovec *iovs, int32_t count, char *buffer, uint64_t offset, uint64_t length);

// Counts an operation on an open file for its scope.
class FileOpScope {
 public:
  explicit FileOpScope(HdfsFileImpl *impl) : impl_(impl) { impl_->opsInProgress_.fetch_add(1); }
  ~FileOpScope() { impl_->opsInProgress_.fetch_sub(1); }
  FileOpScope(const FileOpScope &) = delete;
  FileOpScope &operator=(const FileOpScope &) = delete;

 private:
  HdfsFileImpl *impl_;
};

}  // namespace tesk

// The connection handle.
struct hdfs_internal {
  tesk::FennClient *client = nullptr;  // one reference held
  int32_t uid = 0;
  uint32_t *gids = nullptr;
  int32_t ngids = 0;
  char *credBytes = nullptr;
  int32_t credBytesLen = 0;
  int32_t connected = 0;
  tesk::HdfsClient *parts = nullptr;  // the client's registered parts
};

// The open-file handle given to the caller.
struct hdfsFile_internal {
  tesk::HdfsFileImpl *impl = nullptr;
  uint32_t type = 0;
  bool closedWithConnection = false;  // its file was closed by a disconnect
};

namespace tesk {

// The per-call steps every function with a handle runs first: the handle
// check (errno 22; with `clientCheck` errno 9 after "Invalid FennClient
// object") and the thread user of the handle. The handle's parts, or null.
HdfsClient *CheckFs(hdfsFS fs, bool clientCheck = false);
void SetFsThreadUser(hdfsFS fs);

}  // namespace tesk
