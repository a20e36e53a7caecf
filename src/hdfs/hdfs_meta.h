// The metadata side of the file-system C API that the library keeps for
// itself (not exported): truncation, extended attributes by path, the
// id and millisecond forms of chown and utime, symbolic links, and the
// workers behind the exported metadata functions.
#pragma once

#include <cstdint>
#include <string>

#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_paths.h"

// 1 when done, -1 with errno (1 growth, 16 open, 21 directory, 6 other).
int hdfsTruncate(hdfsFS fs, const char *path, tOffset newLength);
// The value's length (copied when `size` holds it; a null buffer of size 0
// only asks for it), or -1 with errno (34 for a buffer too small).
int hdfsGetXattr(hdfsFS fs, const char *path, const char *name, void *value, size_t size);
int hdfsSetXattr(hdfsFS fs, const char *path, const char *name, size_t nameLength,
                 const void *value, size_t valueLength);

namespace tesk {

// -- mode, owner, times --
// Set-attribute mask bits.
constexpr uint32_t kSetUid = 0x1, kSetGid = 0x2, kSetMtime = 0x4, kSetAtime = 0x8,
                   kSetMode = 0x10;
// -1 leaves an id unchanged, as 0 leaves a time.
int ChownByIds(hdfsFS fs, const char *path, int32_t uid, int32_t gid);
int UtimeMillis(hdfsFS fs, const char *path, uint64_t mtimeMs, uint64_t atimeMs);
// 0 or an error number.
int LibhdfsSetattr(CallClient &client, const std::string &path, uint32_t mask, int32_t uid,
                   int32_t gid, uint64_t mtimeMs, uint64_t atimeMs, int32_t mode);

// -- links --
// 0 or an error number (errno set to it).
int createHardlink(HdfsClient *parts, const char *src, const char *dst);
// 0, an error number, or -1 (errno 22) for a missing argument.
// `flags` are the creation flags of the directories made above the link.
int LibhdfsCreateSymlink(HdfsClient *parts, const char *target, const char *linkPath,
                         bool walkFlag, int flags, uint32_t mode);
// The link's target (free with free()), or NULL with errno.
char *LibhdfsReadlink(HdfsClient *parts, const char *path);

// -- sizes and truncation --
// 0 or an error number.
int truncate(CallClient &client, const std::string &path, int64_t newLength);
// The size of the name container of `path`: 0 or an error number.
int getNameContainerSize(CallClient &client, const std::string &path, uint64_t *size);
// The host lists of the blocks of [start, start + length), or NULL with
// errno.
char ***getBlockInfo(CallClient &client, const std::string &path, int64_t start,
                     int64_t length, bool usePri);

// -- the client behind a handle --
FennClient *GetClientOfHandle(hdfsFS fs);
// Modification time (seconds) of the client's unreachable location-server
// list, 0 when it cannot be read, -1 for a bad handle.
int64_t GetUnreachableGrixListTime(hdfsFS fs);
// Has the location server asked where the root container is now; the
// outcome is not reported: 0, or -1 for a bad handle.
int RefreshRootContainer(hdfsFS fs);
// Raises the client's flag (errno 9 for a bad handle).
void SetClientFlag(hdfsFS fs);

}  // namespace tesk
