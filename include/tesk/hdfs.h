/* The file-system C API of libTeskClient: connect to a cluster, open,
 * read, write, list, create, rename and delete files, set modes, owners,
 * times and links, access-control expressions and block locations.
 *
 * Functions that share their names with the common libhdfs C API keep its
 * signatures and the layout of its records. Not all of its functions are
 * here; a program that calls one of these does not link:
 *   hdfsGetDefaultBlockSizeAtPath  use hdfsGetDefaultBlockSizeForPath
 *   hdfsHFlush, hdfsHSync          use hdfsFlush
 *   hdfsTruncateFile, hdfsUnbufferFile, hdfsPreadFully,
 *   hdfsFileIsOpenForRead, hdfsFileIsOpenForWrite, hdfsFileIsEncrypted,
 *   hdfsFileClearReadStatistics, hdfsConfGetStr, hdfsConfGetInt,
 *   hdfsConfStrFree, hdfsGetLastExceptionRootCause,
 *   hdfsGetLastExceptionStackTrace, the stream builder (hdfsStreamBuilder*)
 *   and the zero-copy reads (hadoopRz*, hadoopReadZero): none.
 * There are no extended-attribute functions. hdfsCopy, hdfsMove and
 * hdfsSetReplication link but fail. Some answers differ from that API's:
 * hdfsRename onto an existing file replaces it (onto a directory moves
 * into it); hdfsAvailable gives the file's size, not what is left after
 * the position; hdfsListDirectory of a file fails with ENOTDIR; the
 * working directory is one for the process.
 *
 * Threads: a connection may be used by any number of threads at once. So
 * may an open file, except that hdfsWrite calls on one file from several
 * threads at once share its one position and may overwrite each other
 * (hdfsPwrite, with offsets of each thread's own, does not), and that
 * hdfsRead calls on one file take turns. Close a file, or disconnect, once
 * no other thread uses the handle. A handle given back (an hdfsFile after
 * hdfsCloseFile, an hdfsFS after hdfsDisconnect) must not be used again;
 * for a while after, a call that still does is refused with EINVAL (a
 * second hdfsDisconnect with ESTALE).
 *
 * Errors: -1 or NULL with errno set, unless a function says otherwise;
 * the library's own error numbers are listed in docs/errors.md. Plain
 * C99; usable from C++. */
#ifndef TESK_HDFS_H
#define TESK_HDFS_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tSize;   /* size of a data transfer */
typedef time_t tTime;    /* seconds since the epoch */
typedef int64_t tOffset; /* offset within a file */
typedef uint16_t tPort;  /* port of a location server */

typedef enum tObjectKind {
  kObjectKindFile = 'F',
  kObjectKindDirectory = 'D'
} tObjectKind;

/* A connection to a cluster (hdfsConnect and its variants). */
struct hdfs_internal;
typedef struct hdfs_internal *hdfsFS;

/* An open file (hdfsOpenFile). */
struct hdfsFile_internal;
typedef struct hdfsFile_internal *hdfsFile;

/* Options of a connection made with hdfsBuilderConnect. */
struct hdfsBuilder;

/* What is known of one file or directory. Strings belong to the record and
 * are given back with hdfsFreeFileInfo. */
typedef struct {
  tObjectKind mKind;   /* 'F' or 'D' */
  char *mName;         /* full path */
  tTime mLastMod;      /* modification time, seconds */
  tOffset mSize;       /* bytes */
  short mReplication;
  tOffset mBlockSize;  /* chunk size, bytes */
  char *mOwner;
  char *mGroup;
  short mPermissions;  /* mode bits */
  tTime mLastAccess;   /* access time, seconds */
} hdfsFileInfo;

/* Read counters of an open file. */
struct hdfsReadStatistics {
  uint64_t totalBytesRead;
  uint64_t totalLocalBytesRead;
  uint64_t totalShortCircuitBytesRead;
  uint64_t totalZeroCopyBytesRead;
};

/* The access-control expressions of a file or directory, in readable
 * form; a null member means that kind of access has no expression. */
typedef struct {
  char *readAce;
  char *writeAce;
  char *executeAce;
  char *addChildAce;
  char *deleteChildAce;
  char *lookupDirAce;
  char *readDirAce;
} hdfsAceList;

/* -- connections -- */
TESK_EXPORT hdfsFS hdfsConnect(const char *nn, tPort port);
TESK_EXPORT hdfsFS hdfsConnectAsUser(const char *nn, tPort port, const char *user);
TESK_EXPORT hdfsFS hdfsConnectNewInstance(const char *nn, tPort port);
TESK_EXPORT hdfsFS hdfsConnectAsUserNewInstance(const char *nn, tPort port, const char *user);
TESK_EXPORT int hdfsDisconnect(hdfsFS fs);

TESK_EXPORT struct hdfsBuilder *hdfsNewBuilder(void);
TESK_EXPORT void hdfsBuilderSetForceNewInstance(struct hdfsBuilder *bld);
TESK_EXPORT void hdfsBuilderSetNameNode(struct hdfsBuilder *bld, const char *nn);
TESK_EXPORT void hdfsBuilderSetNameNodePort(struct hdfsBuilder *bld, tPort port);
TESK_EXPORT void hdfsBuilderSetUserName(struct hdfsBuilder *bld, const char *userName);
TESK_EXPORT void hdfsBuilderSetKerbTicketCachePath(struct hdfsBuilder *bld,
                                                   const char *kerbTicketCachePath);
TESK_EXPORT int hdfsBuilderConfSetStr(struct hdfsBuilder *bld, const char *key,
                                      const char *val);
TESK_EXPORT hdfsFS hdfsBuilderConnect(struct hdfsBuilder *bld);
TESK_EXPORT void hdfsFreeBuilder(struct hdfsBuilder *bld);

/* Process-wide: the overall RPC time-out (at least 30 s) and the count of
 * writer threads (the previous count is returned). */
TESK_EXPORT int hdfsSetRpcTimeout(int timeoutSeconds);
TESK_EXPORT int hdfsSetThreads(int numThreads);

/* The working directory that relative paths are resolved against (one
 * for the process). */
TESK_EXPORT char *hdfsGetWorkingDirectory(hdfsFS fs, char *buffer, size_t bufferSize);
TESK_EXPORT int hdfsSetWorkingDirectory(hdfsFS fs, const char *path);

/* -- paths and lookups -- */
TESK_EXPORT hdfsFileInfo *hdfsGetPathInfo(hdfsFS fs, const char *path);
TESK_EXPORT int hdfsExists(hdfsFS fs, const char *path);
TESK_EXPORT int hdfsExists2(hdfsFS fs, const char *path);
/* `path` must hold 4096 bytes. 0, a positive error number, or -1. */
TESK_EXPORT int hdfsGetPathFromFid2(hdfsFS fs, uint32_t cid, uint32_t cinum, uint32_t uniq,
                                    char *path);

/* -- directories -- */
TESK_EXPORT int hdfsCreateDirectory(hdfsFS fs, const char *path);
TESK_EXPORT int hdfsCreateDirectory2(hdfsFS fs, const char *path, int32_t *sizeHint);
TESK_EXPORT hdfsFileInfo *hdfsListDirectory(hdfsFS fs, const char *path, int *numEntries);
TESK_EXPORT void hdfsFreeFileInfo(hdfsFileInfo *hdfsFileInfo, int numEntries);

/* -- open files -- */
TESK_EXPORT hdfsFile hdfsOpenFile(hdfsFS fs, const char *path, int flags, int bufferSize,
                                  short replication, tSize blocksize);
TESK_EXPORT hdfsFile hdfsOpenFile2(hdfsFS fs, const char *path, int flags, int bufferSize,
                                   short replication, tSize blocksize, int32_t *sizeHint);
TESK_EXPORT int hdfsCloseFile(hdfsFS fs, hdfsFile file);
TESK_EXPORT int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos);
TESK_EXPORT tOffset hdfsTell(hdfsFS fs, hdfsFile file);
TESK_EXPORT int hdfsAvailable(hdfsFS fs, hdfsFile file);
/* Sends the file's buffered writes to the file server and returns once it
 * took them: 0, or -1 with the error of a write that failed. */
TESK_EXPORT int hdfsFlush(hdfsFS fs, hdfsFile file);
TESK_EXPORT tSize hdfsRead(hdfsFS fs, hdfsFile file, void *buffer, tSize length);
TESK_EXPORT tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void *buffer,
                            tSize length);
TESK_EXPORT tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void *buffer, tSize length);
TESK_EXPORT tSize hdfsPwrite(hdfsFS fs, hdfsFile file, tOffset position, const void *buffer,
                             tSize length);

TESK_EXPORT int hdfsFileGetReadStatistics(hdfsFile file, struct hdfsReadStatistics **stats);
TESK_EXPORT int64_t hdfsReadStatisticsGetRemoteBytesRead(
    const struct hdfsReadStatistics *stats);
TESK_EXPORT void hdfsFileFreeReadStatistics(struct hdfsReadStatistics *stats);

/* -- block locations and sizes -- */
TESK_EXPORT char ***hdfsGetHosts(hdfsFS fs, const char *path, tOffset start, tOffset length);
TESK_EXPORT void hdfsFreeHosts(char ***blockHosts);
/* 268435456 for every connection. */
TESK_EXPORT tOffset hdfsGetDefaultBlockSize(hdfsFS fs);
/* The mBlockSize hdfsGetPathInfo gives for the path, or for its nearest
 * existing parent. */
TESK_EXPORT tOffset hdfsGetDefaultBlockSizeForPath(hdfsFS fs, const char *path);
TESK_EXPORT int32_t hdfsGetNameContainerSizeBytes(hdfsFS fs, const char *path);

/* -- namespace -- */
TESK_EXPORT int hdfsDelete(hdfsFS fs, const char *path, int recursive);
/* An existing file at newPath is replaced; an existing directory at
 * newPath receives oldPath under its own name. */
TESK_EXPORT int hdfsRename(hdfsFS fs, const char *oldPath, const char *newPath);
TESK_EXPORT int hdfsChmod(hdfsFS fs, const char *path, short mode);
TESK_EXPORT int hdfsChown(hdfsFS fs, const char *path, const char *owner, const char *group);
TESK_EXPORT int hdfsUtime(hdfsFS fs, const char *path, tTime mtime, tTime atime);
TESK_EXPORT int hdfsCreateHardlink(hdfsFS fs, const char *oldPath, const char *newPath);

/* -- cluster and volumes -- */
TESK_EXPORT tOffset hdfsGetCapacity(hdfsFS fs);
TESK_EXPORT tOffset hdfsGetUsed(hdfsFS fs);
/* A new string (free with free()) or NULL. */
TESK_EXPORT char *hdfsGetVolumeName(hdfsFS fs, uint32_t volumeId);

/* Not offered by this library: -1 with errno EOPNOTSUPP. */
TESK_EXPORT int hdfsCopy(hdfsFS srcFS, const char *src, hdfsFS dstFS, const char *dst);
TESK_EXPORT int hdfsMove(hdfsFS srcFS, const char *src, hdfsFS dstFS, const char *dst);
TESK_EXPORT int hdfsSetReplication(hdfsFS fs, const char *path, int16_t replication);

/* -- access-control expressions -- */
/* 0, or a positive error number (errno set to it). */
TESK_EXPORT int hdfsGetAces(hdfsFS fs, const char *path, char *buffer, int32_t bufferLength,
                            hdfsAceList *aces);
TESK_EXPORT int hdfsSetAces(hdfsFS fs, const char *path, const hdfsAceList *aces,
                            int32_t replaceAll, int32_t recursive);
TESK_EXPORT int hdfsDeleteAces(hdfsFS fs, const char *path);

#ifdef __cplusplus
}
#endif

#endif
