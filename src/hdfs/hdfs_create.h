// Directory and file creation: the parents of a new directory or file are
// made first, like mkdir -p.
#pragma once

#include <cstdint>
#include <string>

#include "fs/ops/namespace_client.h"
#include "hdfs/hdfs_paths.h"

namespace tesk {

class Inode;

constexpr int kChunkSizeFlag = 128;

// 0 or an error number.
int LibhdfsMkdirs(CallClient &client, const std::string &path, int chunkFlag, uint32_t mode,
                  bool compress, uint64_t chunkSize, uint64_t *sizeHint);

// The new (or, with `overwrite`, the truncated existing) file's inode with
// a reference, or null; `*err` gets 0 or the error (17: the file exists).
Inode *LibhdfsCreate(CallClient &client, const std::string &path, int chunkFlag, uint32_t mode,
                     bool overwrite, int16_t replication, uint64_t chunkSize, int *err,
                     uint64_t *sizeHint);

// The configured chunk size, when one is configured (0: none).
uint64_t ConfiguredChunkSize();

// The chunk size the client properties gave (0: none given).
uint64_t PropertyChunkSize();

// Options of the directories made above a new name: the chunk size goes
// with them only when `chunkFlag` carries kChunkSizeFlag.
MkdirOptions OptionsFor(int chunkFlag, uint32_t mode, bool compress, uint64_t chunkSize);

}  // namespace tesk
