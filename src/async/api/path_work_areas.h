// Work areas of the asynchronous API's operations by path: each runs as a
// job of the asynchronous worker pool, because path walks and opens block.
#pragma once

#include <cstdint>
#include <string>

#include "async/async_slab_registry.h"
#include "async/async_worker_pool.h"
#include "async/work_area.h"
#include "fs/inode/file_attr.h"
#include "security.pb.h"

namespace tesk {

class AsyncClient;
struct AsyncOpenFile;

// What AsyncPathWalk reports of the object it found.
struct PathWalkResult {
  const char *text;  // a link's target, valid while the completion runs; untouched without one
  uint32_t cid, cinum, uniq;  // written only when an id was found
  uint32_t typeWord;          // (type << 16) | subtype
  uint64_t lblocks;
  uint64_t nblocks;
  uint64_t mtime;  // milliseconds
  uint64_t fileSize;
};

// The completion of AsyncPathWalk: (user data, error, error again).
using AsyncPathWalkCompletion = void (*)(void *user_data, int32_t error, int32_t again);

struct PathWalkWA {
  static constexpr int kSlabPlace = 3;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  std::string path;
  PathWalkResult *result = nullptr;
  uint8_t flags[4] = {};
  fs::CredentialsMsg creds;
  std::string text;
  PoolWorkItem item;
  AsyncPathWalkCompletion completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(PathWalkWA);
};

struct OpenWA {
  static constexpr int kSlabPlace = 20;

  WorkItemHeader header{};
  AsyncClient *client = nullptr;
  std::string path;
  uint32_t flags = 0;
  uint32_t mode = 0;
  AsyncOpenFile **out = nullptr;
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
  TESK_WORK_AREA_SLAB_LINKS(OpenWA);
};

}  // namespace tesk
