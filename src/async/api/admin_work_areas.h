// Work areas of the asynchronous API's administration: the path of a file
// id, the chunk import into an open file, and the object-store accounts
// and buckets. The object-store work areas own the error text whose
// address the entry point gives the caller: it may be read only while the
// completion runs.
#pragma once

#include <cstdint>

#include "async/async_slab_registry.h"
#include "async/async_worker_pool.h"
#include "async/steps/import_chunks_step.h"
#include "async/api/path_work_areas.h"
#include "async/work_area.h"
#include "grixs3server.pb.h"

namespace tesk {

class AsyncClient;
struct AsyncOpenFile;

constexpr size_t kAsyncNameBytes = 64;          // a name and its terminating zero
constexpr size_t kAsyncBucketTextBytes = 1024;  // the bucket text and its zero
constexpr size_t kAsyncErrorTextBytes = 512;
constexpr size_t kAsyncScratchBytes = 5120;

struct CreateBucketWA {
  static constexpr int kSlabPlace = 8;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  char bucketText[kAsyncBucketTextBytes] = {};
  char name[kAsyncNameBytes] = {};
  char second[kAsyncNameBytes] = {};
  char third[kAsyncNameBytes] = {};
  int32_t values[2] = {};
  void *pointers[2] = {};
  char scratch[kAsyncScratchBytes] = {};
  char errorText[kAsyncErrorTextBytes] = {};
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(CreateBucketWA);
};

struct RemoveBucketWA {
  static constexpr int kSlabPlace = 9;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  char name[kAsyncNameBytes] = {};
  char second[kAsyncNameBytes] = {};
  char errorText[kAsyncErrorTextBytes] = {};
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(RemoveBucketWA);
};

struct CreateAccountWA {
  static constexpr int kSlabPlace = 10;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  char name[kAsyncNameBytes] = {};
  char second[kAsyncNameBytes] = {};
  fs::S3AccountProperties *properties = nullptr;  // heap, freed by the job
  char errorText[kAsyncErrorTextBytes] = {};
  char scratch[kAsyncScratchBytes] = {};
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(CreateAccountWA);
};

struct DeleteAccountWA {
  static constexpr int kSlabPlace = 11;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  char name[kAsyncNameBytes] = {};
  char second[kAsyncNameBytes] = {};
  char errorText[kAsyncErrorTextBytes] = {};
  char scratch[kAsyncScratchBytes] = {};
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(DeleteAccountWA);
};

struct AsyncImportFileChunksWA {
  static constexpr int kSlabPlace = 12;

  WorkItemHeader header{};
  ImportChunksStep import;
  AsyncOpenFile *file = nullptr;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(AsyncImportFileChunksWA);
};

struct GetPathFromFidWA {
  static constexpr int kSlabPlace = 15;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  FidRecord fid{};
  char **out = nullptr;
  PoolWorkItem item;
  AsyncPathWalkCompletion completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(GetPathFromFidWA);
};

}  // namespace tesk
