/* A libhdfs-style program's walk through the file-system C API against a
 * running simulated cluster (teskcluster --fs), through the public header
 * alone: connect, mkdir, write, read, pread, seek, path info with every
 * field checked, listing, rename, chown, chmod, utime read back on the same
 * connection, append, cluster space and delete. Run by run_with_cluster.sh. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "c_checks.h"
#include "tesk/hdfs.h"

/* The 36 characters all differ, so a read from a wrong offset cannot match the expected bytes by
   chance. */
static const char kText[] = "0123456789abcdefghijklmnopqrstuvwxyz";
/* Set in main before the connection is made, so times stamped during the run fall at or after it;
   Recent allows one second of slack on both sides. */
static time_t start;

/* Gives an empty string, not a null pointer, when the user id has no passwd entry, so the strcmp
   calls on the result stay defined. */
static const char *UserName(void) {
  struct passwd *pw = getpwuid(getuid());
  return pw != NULL ? pw->pw_name : "";
}

static const char *GroupName(void) {
  struct group *gr = getgrgid(getgid());
  return gr != NULL ? gr->gr_name : "";
}

/* A time the cluster stamped during this run. */
static int Recent(tTime t) { return t >= start - 1 && t <= time(NULL) + 1; }

/* Every field of one record. */
static void CheckInfo(const hdfsFileInfo *info, const char *name, tObjectKind kind, tOffset size,
                      short mode) {
  CHECK(info->mKind == kind);
  CHECK(strcmp(info->mName, name) == 0);
  CHECK(Recent(info->mLastMod));
  CHECK(Recent(info->mLastAccess));
  CHECK(info->mSize == size);
  CHECK(info->mReplication > 0);
  CHECK(info->mBlockSize > 0);
  CHECK(strcmp(info->mOwner, UserName()) == 0);
  CHECK(strcmp(info->mGroup, GroupName()) == 0);
  /* The mask keeps the permission, set-id and sticky bits, so file-type bits in the field would
     not disturb the comparison. */
  CHECK((info->mPermissions & 07777) == mode);
}

/* Returns the count that hdfsWrite gave, or -1 when the open or the close fails. The zeros for
   buffer size, replication and block size ask for the configured defaults. */
static tSize WriteAll(hdfsFS fs, const char *path, int flags, const char *data, tSize length) {
  hdfsFile file = hdfsOpenFile(fs, path, flags, 0, 0, 0);
  tSize written;
  if (file == NULL) return -1;
  written = hdfsWrite(fs, file, data, length);
  /* The file is closed whatever the write returned, so the handle is released, and a failed close
     turns even a full write into -1. */
  return hdfsCloseFile(fs, file) == 0 ? written : -1;
}

static void WriteAndRead(hdfsFS fs) {
  char buffer[64];
  hdfsFile file;
  const tSize length = (tSize)strlen(kText);
  CHECK(hdfsCreateDirectory(fs, "/walk/dir") == 0);
  CHECK(WriteAll(fs, "/walk/dir/f", O_WRONLY | O_CREAT, kText, length) == length);
  file = hdfsOpenFile(fs, "/walk/dir/f", O_RDONLY, 0, 0, 0);
  CHECK(file != NULL);
  if (file == NULL) return;
  memset(buffer, 0, sizeof(buffer));
  CHECK(hdfsRead(fs, file, buffer, 10) == 10);
  CHECK(memcmp(buffer, kText, 10) == 0);
  CHECK(hdfsTell(fs, file) == 10);
  /* Offset 20 holds "klmno", while the sequential position is still 10. */
  CHECK(hdfsPread(fs, file, 20, buffer, 5) == 5);
  CHECK(memcmp(buffer, kText + 20, 5) == 0);
  CHECK(hdfsTell(fs, file) == 10); /* pread leaves the position */
  CHECK(hdfsSeek(fs, file, 30) == 0);
  /* From offset 30 only "uvwxyz" is left, so a request for 64 bytes returns 6; the next read, at
     the end of the file, returns 0. */
  CHECK(hdfsRead(fs, file, buffer, sizeof(buffer)) == length - 30);
  CHECK(memcmp(buffer, kText + 30, (size_t)(length - 30)) == 0);
  CHECK(hdfsRead(fs, file, buffer, sizeof(buffer)) == 0);
  CHECK(hdfsCloseFile(fs, file) == 0);
}

/* New files and directories get 0777 less the default umask (022). */
static void PathInfoAndListing(hdfsFS fs) {
  const tOffset length = (tOffset)strlen(kText);
  hdfsFileInfo *info = hdfsGetPathInfo(fs, "/walk/dir/f");
  int count = 0;
  CHECK(info != NULL);
  if (info != NULL) {
    CheckInfo(info, "/walk/dir/f", kObjectKindFile, length, 0755);
    hdfsFreeFileInfo(info, 1);
  }
  info = hdfsGetPathInfo(fs, "/walk/dir");
  CHECK(info != NULL);
  if (info != NULL) {
    /* No particular size is expected of a directory: passing its own size makes that one
       comparison hold. */
    CheckInfo(info, "/walk/dir", kObjectKindDirectory, info->mSize, 0755);
    hdfsFreeFileInfo(info, 1);
  }
  info = hdfsListDirectory(fs, "/walk/dir", &count);
  CHECK(info != NULL && count == 1);
  if (info != NULL && count == 1) {
    /* The listed name may carry a prefix before the path, so it need only contain the path, and it
       is then passed to CheckInfo as its own expected name. */
    CHECK(strstr(info[0].mName, "/walk/dir/f") != NULL);
    CheckInfo(&info[0], info[0].mName, kObjectKindFile, length, 0755);
  }
  /* The array is freed with the count that the listing returned, also when that count is not 1. */
  if (info != NULL) hdfsFreeFileInfo(info, count);
}

/* Changes made through this connection read back through it at once. */
static void ChangeAndReadBack(hdfsFS fs) {
  hdfsFileInfo *info;
  /* The file is called g from here on, and AppendAndSpace relies on that name. */
  CHECK(hdfsRename(fs, "/walk/dir/f", "/walk/dir/g") == 0);
  /* A nonzero result alone could also mean a failed call; ENOENT shows that the old name is really
     gone. */
  CHECK(hdfsExists(fs, "/walk/dir/f") != 0 && errno == ENOENT);
  CHECK(hdfsChmod(fs, "/walk/dir/g", 0600) == 0);
  /* A NULL owner leaves the owner as it is, which the mOwner check below confirms while the group
     changes. */
  CHECK(hdfsChown(fs, "/walk/dir/g", NULL, "root") == 0);
  /* The modification time comes before the access time; the values lie 100 seconds apart, so
     swapped arguments would show below. */
  CHECK(hdfsUtime(fs, "/walk/dir/g", 1600000000, 1600000100) == 0);
  info = hdfsGetPathInfo(fs, "/walk/dir/g");
  CHECK(info != NULL);
  if (info == NULL) return;
  CHECK((info->mPermissions & 07777) == 0600);
  CHECK(strcmp(info->mOwner, UserName()) == 0);
  CHECK(strcmp(info->mGroup, "root") == 0);
  CHECK(info->mLastMod == 1600000000);
  CHECK(info->mLastAccess == 1600000100);
  CHECK(info->mReplication > 0);
  hdfsFreeFileInfo(info, 1);
}

static void AppendAndSpace(hdfsFS fs) {
  const tSize length = (tSize)strlen(kText);
  char buffer[128];
  hdfsFileInfo *info;
  hdfsFile file;
  tOffset capacity, used;
  CHECK(WriteAll(fs, "/walk/dir/g", O_WRONLY | O_APPEND, kText, length) == length);
  info = hdfsGetPathInfo(fs, "/walk/dir/g");
  CHECK(info != NULL && info->mSize == 2 * length);
  /* The append must stamp a new modification time over the 1600000000 that ChangeAndReadBack set. */
  CHECK(info != NULL && Recent(info->mLastMod));
  if (info != NULL) hdfsFreeFileInfo(info, 1);
  file = hdfsOpenFile(fs, "/walk/dir/g", O_RDONLY, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    /* The buffer is larger than the 72 bytes expected, so the count also shows that the file ends
       there. */
    CHECK(hdfsPread(fs, file, 0, buffer, sizeof(buffer)) == 2 * length);
    CHECK(memcmp(buffer, kText, (size_t)length) == 0);
    CHECK(memcmp(buffer + length, kText, (size_t)length) == 0);
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  errno = 0;
  capacity = hdfsGetCapacity(fs);
  used = hdfsGetUsed(fs);
  CHECK(capacity > 0);
  CHECK(used > 0 && used <= capacity); /* whole MiB: the file counts as one */
}

/* The steps build on each other: WriteAndRead makes f, PathInfoAndListing inspects it,
   ChangeAndReadBack renames it to g, and AppendAndSpace extends g. They cannot be reordered or run
   alone. */
int main(void) {
  hdfsFS fs;
  start = time(NULL);
  fs = hdfsConnect("default", 0);
  if (fs == NULL) {
    fprintf(stderr, "cannot connect: errno %d\n", errno);
    return 1;
  }
  CHECK(hdfsCreateDirectory(fs, "/walk") == 0);
  WriteAndRead(fs);
  PathInfoAndListing(fs);
  ChangeAndReadBack(fs);
  AppendAndSpace(fs);
  /* The last argument asks for a recursive delete, needed because /walk still holds dir and g. */
  CHECK(hdfsDelete(fs, "/walk", 1) == 0);
  CHECK(hdfsExists(fs, "/walk") != 0 && errno == ENOENT);
  CHECK(hdfsDisconnect(fs) == 0);
  return ChecksResult();
}
