// Work areas of the file operations of the asynchronous API: each holds
// its first step's record, the caller's arguments and outputs, the
// completion with its user data, and the slab links last.
#pragma once

#include <atomic>
#include <string>

#include "async/async_slab_registry.h"
#include "async/steps/async_steps.h"
#include "async/async_worker_pool.h"
#include "async/steps/sync_confirm_step.h"
#include "async/work_area.h"
#include "fs/inode/file_attr.h"

namespace tesk {

class AsyncClient;
class Inode;
struct AsyncOpenFile;

// The completion of AsyncWrite: (user data, error, the file's inode).
using AsyncWriteCompletion = void (*)(void *user_data, int32_t error, Inode *inode);

struct AsyncOpenFidWA {
  static constexpr int kSlabPlace = 2;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  fs::FidMsg fid;
  uint32_t flags = 0;
  AsyncOpenFile **out = nullptr;
  AsyncCredBlock creds{0, -1, {}};
  Inode *inode = nullptr;
  OpenStep open;  // the step record follows the operation's own members
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncOpenFidWA);
};

// By id (the getattr step) or by path (a worker job: client, path, the
// packed type and id outputs and the pool item are used).
struct FileStatWA {
  static constexpr int kSlabPlace = 4;

  WorkItemHeader header{};
  GetattrStep getattr;
  AsyncClient *client = nullptr;
  std::string path;
  fs::FidMsg fid;
  uint64_t *lblocks = nullptr;
  uint64_t *nblocks = nullptr;
  uint64_t *mtime = nullptr;
  uint64_t *fileSize = nullptr;
  uint32_t *typeWord = nullptr;
  FidRecord *fidOut = nullptr;
  FileAttr attr;
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(FileStatWA);
};

struct AsyncWriteProcWA {
  static constexpr int kSlabPlace = 5;

  WorkItemHeader header{};
  FileWriteWA write;
  AsyncOpenFile *file = nullptr;
  int64_t *result = nullptr;
  int64_t ownResult = 0;  // the result cell of a write-behind write
  const uint8_t *buffer = nullptr;
  bool keepResult = false;
  int32_t slot = 0;
  std::atomic<int32_t> refs{0};
  int32_t gateError = 0;
  Inode *inode = nullptr;
  AsyncWriteCompletion completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncWriteProcWA);
};

struct AsyncReadWA {
  static constexpr int kSlabPlace = 6;

  WorkItemHeader header{};
  FileReadWA read;
  AsyncOpenFile *file = nullptr;
  uint8_t *buffer = nullptr;
  int64_t length = 0;
  int64_t offset = 0;
  int64_t *result = nullptr;
  fs::CredentialsMsg creds;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncReadWA);
};

struct SyncConfirmWA {
  static constexpr int kSlabPlace = 7;

  WorkItemHeader header{};
  SyncConfirmStep confirm;
  fs::FidMsg fid;    // cid 0: none given
  fs::FidMsg chunk;  // cid 0: none given
  AsyncClient *client = nullptr;
  AsyncOpenFile *file = nullptr;  // null when a file id was given
  fs::AttrMsg attr;
  uint64_t *lblocks = nullptr;
  uint64_t *nblocks = nullptr;
  uint64_t *mtime = nullptr;
  uint64_t *fileSize = nullptr;
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(SyncConfirmWA);
};

struct CloseWA {
  static constexpr int kSlabPlace = 21;

  WorkItemHeader header{};
  AsyncOpenFile *file = nullptr;
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(CloseWA);
};

}  // namespace tesk
