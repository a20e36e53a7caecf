/* The file-system C API against a running simulated cluster, through the
 * public header alone: success paths and the errno of the error paths.
 * Run by run_with_cluster.sh, which starts the cluster and points
 * TESK_HOME at it. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_checks.h"
#include "tesk/hdfs.h"

/* Byte i is i * 131 + seed * 7 + i / 8192, cut to 8 bits. Without the last term the pattern would
   repeat every 256 bytes, and a read from the wrong 8192-byte block could still compare equal.
   With seed 1, byte 0 is 7 and byte 8192 is 8. The whole pattern repeats after 2 MiB. */
static void Fill(char *buffer, size_t length, unsigned seed) {
  size_t i;
  for (i = 0; i < length; ++i) buffer[i] = (char)((i * 131u + seed * 7u + (i >> 13)) & 0xff);
}

/* Gives 0 only when every byte was accepted and the close succeeded too. The path need not exist:
   callers pass plain O_WRONLY for new files as well as for ones to be overwritten. */
static int WriteFile(hdfsFS fs, const char *path, int flags, const char *data, tSize length) {
  hdfsFile file = hdfsOpenFile(fs, path, flags, 0, 0, 0);
  tSize written;
  if (file == NULL) return -1;
  written = hdfsWrite(fs, file, data, length);
  /* The close stands first in the condition so that the handle is released even after a short or
     failed write. */
  if (hdfsCloseFile(fs, file) != 0 || written != length) return -1;
  return 0;
}

/* The whole file through sequential reads of `step` bytes. */
static char *ReadAll(hdfsFS fs, const char *path, tSize step, tOffset *size) {
  /* The caller frees the result. An empty file gives a non-null buffer with size 0, while NULL
     means that the open or a read failed, and then `*size` is left as it was. */
  hdfsFile file = hdfsOpenFile(fs, path, O_RDONLY, 0, 0, 0);
  size_t capacity = 1 << 20, used = 0;
  char *out;
  tSize n;
  if (file == NULL) return NULL;
  out = malloc(capacity);
  for (;;) {
    /* One doubling per round is enough only while `step` is at most the starting 1 MiB. With full
       reads of 70000 bytes, the 15th would end at 1050000, past 1048576, so the buffer grows to 2
       MiB before it. */
    if (used + (size_t)step > capacity) {
      capacity *= 2;
      out = realloc(out, capacity);
    }
    n = hdfsRead(fs, file, out + used, step);
    if (n <= 0) break;
    used += (size_t)n;
  }
  hdfsCloseFile(fs, file);
  /* `n` still holds the last read's result: 0 is the end of the file, a negative value an error,
     for which the partial data is dropped. */
  if (n < 0) {
    free(out);
    return NULL;
  }
  *size = (tOffset)used;
  return out;
}

/* The name lives in storage that a later getpwuid or getpwnam may overwrite, so callers use it at
   once and do not keep the pointer. */
static const char *UserName(void) {
  struct passwd *pw = getpwuid(getuid());
  return pw != NULL ? pw->pw_name : "";
}

/* Needs no connection, so main runs it before the first connect. CHECK_ERR clears errno before
   each call, which is what lets an expected errno of 0 prove that the call left it alone. */
static void HandleChecks(void) {
  char buffer[64];
  CHECK_ERR(hdfsExists(NULL, "/"), -1, EINVAL);
  CHECK_ERR(hdfsGetPathInfo(NULL, "/"), NULL, EINVAL);
  CHECK_ERR(hdfsListDirectory(NULL, "/", NULL), NULL, EINVAL);
  CHECK_ERR(hdfsGetPathFromFid2(NULL, 1, 2, 3, buffer), -1, EBADF);
  CHECK_ERR(hdfsDisconnect(NULL), -1, EINVAL);
  CHECK_ERR(hdfsCreateDirectory(NULL, "/x"), -1, EINVAL);
  CHECK_ERR(hdfsGetWorkingDirectory(NULL, buffer, sizeof(buffer)), NULL, EINVAL);
  CHECK_ERR(hdfsSetThreads(0), -1, EINVAL);
  CHECK(hdfsSetThreads(16) >= 0);
  /* The call returns the count it replaces, here the 16 set just above. The first call can only be
     checked for not failing, as the starting count is not assumed. The process goes on with 8. */
  CHECK(hdfsSetThreads(8) == 16);
  CHECK_ERR(hdfsSetRpcTimeout(10), -1, EINVAL);
  /* Refused without a word: a per-try time-out beyond 300 s sets no errno. */
  CHECK_ERR(hdfsSetRpcTimeout(905), -1, 0);
  CHECK_ERR(hdfsSetRpcTimeout(-1), -1, EINVAL);
}

/* Leaves the working directory at /w, which the relative names in DirectoryChecks and
   RenameDeleteChecks depend on, so this has to run before both of them. */
static void WorkingDirectoryChecks(hdfsFS fs) {
  char buffer[4096], expected[4096], tiny[4];
  snprintf(expected, sizeof(expected), "/user/%s", UserName());
  CHECK(hdfsGetWorkingDirectory(fs, buffer, sizeof(buffer)) == buffer);
  CHECK(strcmp(buffer, expected) == 0);
  /* Too small for the text and its terminator: refused, never cut. */
  CHECK_ERR(hdfsGetWorkingDirectory(fs, tiny, sizeof(tiny)), NULL, ERANGE);
  /* Scheme and host are dropped and $USERNAME is replaced by the user's name, so the directory
     reads back as /data/ and that name. */
  CHECK(hdfsSetWorkingDirectory(fs, "teskfs://somehost/data/$USERNAME") == 0);
  snprintf(expected, sizeof(expected), "/data/%s", UserName());
  CHECK(strcmp(hdfsGetWorkingDirectory(fs, buffer, sizeof(buffer)), expected) == 0);
  /* With no slash after the scheme the rest is a relative path, joined to the current directory
     and not put in its place: /data/<user> becomes /data/<user>/rel. */
  CHECK(hdfsSetWorkingDirectory(fs, "teskfs:rel") == 0);
  strcat(expected, "/rel");
  CHECK(strcmp(hdfsGetWorkingDirectory(fs, buffer, sizeof(buffer)), expected) == 0);
  CHECK_ERR(hdfsSetWorkingDirectory(fs, "other://x/y"), -1, EINVAL);
  CHECK_ERR(hdfsSetWorkingDirectory(fs, ""), -1, EINVAL);
  CHECK(hdfsSetWorkingDirectory(fs, "/w") == 0);
}

static void DirectoryChecks(hdfsFS fs) {
  hdfsFileInfo *info;
  int32_t hint = -1;
  /* Doubled and trailing slashes are ignored and missing parents are made, so the next checks find
     the same directory as /t1/a/b. */
  CHECK(hdfsCreateDirectory(fs, "//t1//a/b/") == 0);
  CHECK(hdfsExists(fs, "/t1/a/b") == 0);
  CHECK(hdfsExists2(fs, "/t1/a") == 0);
  CHECK(hdfsExists(fs, "teskfs://anyhost:7222/t1/a") == 0);
  CHECK_ERR(hdfsExists(fs, "/t1/none"), -1, ENOENT);
  CHECK_ERR(hdfsExists2(fs, "/t1/none"), -1, ENOENT);
  /* A location with a host but no path is refused, and not taken as the root. */
  CHECK_ERR(hdfsExists(fs, "teskfs://somehost"), -1, EINVAL);
  CHECK_ERR(hdfsExists(fs, "hdfs://h/t1"), -1, EINVAL);
  CHECK_ERR(hdfsExists(fs, ""), -1, EINVAL);
  info = hdfsGetPathInfo(fs, "/t1/a");
  CHECK(info != NULL);
  if (info != NULL) {
    CHECK(info->mKind == kObjectKindDirectory);
    CHECK(strcmp(info->mName, "/t1/a") == 0);
    CHECK((info->mPermissions & 0777) == 0755);
    CHECK(strcmp(info->mOwner, UserName()) == 0);
    hdfsFreeFileInfo(info, 1);
  }
  /* Creating a directory that already exists succeeds. `hint` starts at -1, so a value of 0 or
     more shows that the call filled it in. */
  CHECK(hdfsCreateDirectory2(fs, "/t1/a", &hint) == 0);
  CHECK(hint >= 0);
  /* Relative to the working directory /w. */
  CHECK(hdfsCreateDirectory(fs, "rel/sub") == 0);
  CHECK(hdfsExists(fs, "/w/rel/sub") == 0);
  CHECK(hdfsExists(fs, "teskfs:rel/sub") == 0);
}

static void OpenFlagChecks(hdfsFS fs) {
  /* Static because 3 MiB is too much to put on the stack of every platform; the extra 13 bytes
     make the last block a partial one. */
  static char data[3 * 1048576 + 13];
  char small[100];
  hdfsFile file;
  tOffset size = 0;
  char *back;
  struct hdfsReadStatistics *stats = NULL;
  Fill(data, sizeof(data), 1);
  /* Bad arguments. */
  CHECK_ERR(hdfsOpenFile(fs, "/t1/f", O_WRONLY, 0, 0, 65537), NULL, EINVAL);
  CHECK_ERR(hdfsOpenFile(fs, "/t1/f", O_WRONLY, 0, 0, -1), NULL, EINVAL);
  CHECK_ERR(hdfsOpenFile(fs, "", O_RDONLY, 0, 0, 0), NULL, EINVAL);
  CHECK_ERR(hdfsOpenFile(fs, "/t1/missing", O_RDONLY, 0, 0, 0), NULL, ENOENT);
  CHECK_ERR(hdfsOpenFile(fs, "other://h/t1/f", O_RDONLY, 0, 0, 0), NULL, EINVAL);
  /* A new file in directories that do not exist yet. */
  file = hdfsOpenFile(fs, "/t1/new/dir/f", O_WRONLY | O_CREAT, 0, 0, 65536);
  CHECK(file != NULL);
  if (file != NULL) {
    /* An empty write is a success that leaves the position at 0. */
    CHECK(hdfsWrite(fs, file, data, 0) == 0);
    CHECK(hdfsTell(fs, file) == 0);
    CHECK(hdfsWrite(fs, file, data, (tSize)sizeof(data)) == (tSize)sizeof(data));
    CHECK(hdfsTell(fs, file) == (tOffset)sizeof(data));
    CHECK(hdfsFlush(fs, file) == 0);
    /* The handle was opened for writing only, so a read is refused even though its buffer and
       length are valid. */
    CHECK_ERR(hdfsRead(fs, file, small, 10), -1, EINVAL);
    CHECK_ERR(hdfsWrite(fs, file, NULL, 10), -1, EINVAL);
    CHECK_ERR(hdfsWrite(fs, file, data, -1), -1, EINVAL);
    CHECK_ERR(hdfsSeek(fs, file, -1), -1, EINVAL);
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  back = ReadAll(fs, "/t1/new/dir/f", 70000, &size);
  CHECK(back != NULL && size == (tOffset)sizeof(data) && memcmp(back, data, sizeof(data)) == 0);
  free(back);
  /* O_EXCL on an existing file. */
  CHECK_ERR(hdfsOpenFile(fs, "/t1/new/dir/f", O_WRONLY | O_CREAT | O_EXCL, 0, 0, 0), NULL, EEXIST);
  /* Append continues at the end. */
  file = hdfsOpenFile(fs, "/t1/new/dir/f", O_WRONLY | O_APPEND, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    /* An append handle reports the end of the file as its position from the start, before anything
       is written: 3145741 here. */
    CHECK(hdfsTell(fs, file) == (tOffset)sizeof(data));
    CHECK(hdfsWrite(fs, file, "tail", 4) == 4);
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  back = ReadAll(fs, "/t1/new/dir/f", 8192, &size);
  /* The size is compared before the contents, so that memcmp never runs past what was read. */
  CHECK(back != NULL && size == (tOffset)sizeof(data) + 4 &&
        memcmp(back + sizeof(data), "tail", 4) == 0 && memcmp(back, data, sizeof(data)) == 0);
  free(back);
  /* Opening for writing without append starts the file afresh. */
  CHECK(WriteFile(fs, "/t1/new/dir/f", O_WRONLY, "short", 5) == 0);
  back = ReadAll(fs, "/t1/new/dir/f", 4096, &size);
  CHECK(back != NULL && size == 5 && memcmp(back, "short", 5) == 0);
  free(back);
  /* A file is no directory. */
  CHECK_ERR(hdfsCreateDirectory(fs, "/t1/new/dir/f"), -1, EEXIST);
  /* The root cannot be deleted, even with the recursive flag set. */
  CHECK_ERR(hdfsDelete(fs, "/", 1), -1, EINVAL);
  /* A directory cannot be opened as a file, for writing or for reading. */
  CHECK_ERR(hdfsOpenFile(fs, "/t1/new", O_WRONLY, 0, 0, 0), NULL, EISDIR);
  CHECK_ERR(hdfsOpenFile(fs, "/t1/new", O_WRONLY | O_APPEND, 0, 0, 0), NULL, EISDIR);
  CHECK_ERR(hdfsOpenFile(fs, "/t1/new", O_RDONLY, 0, 0, 0), NULL, EISDIR);
  CHECK_ERR(hdfsOpenFile(fs, "/", O_RDONLY, 0, 0, 0), NULL, EISDIR);
  /* Read-only handles refuse writes and flushes; statistics stay 0. */
  file = hdfsOpenFile(fs, "/t1/new/dir/f", O_RDONLY, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    CHECK_ERR(hdfsWrite(fs, file, "x", 1), -1, EINVAL);
    CHECK_ERR(hdfsFlush(fs, file), -1, EINVAL);
    CHECK_ERR(hdfsRead(fs, file, NULL, 1), -1, EINVAL);
    CHECK_ERR(hdfsPread(fs, file, -1, small, 1), -1, EINVAL);
    CHECK(hdfsRead(fs, file, small, 0) == 0);
    CHECK(hdfsAvailable(fs, file) == 5);
    /* Seeking past the end is allowed; the read that follows finds nothing and returns 0, not an
       error. */
    CHECK(hdfsSeek(fs, file, 100) == 0);
    CHECK(hdfsRead(fs, file, small, 10) == 0);
    CHECK(hdfsSeek(fs, file, 2) == 0);
    /* From offset 2 of "short" only "ort" is left, so 3 of the 10 bytes come back and the position
       becomes 5. The positioned read after it takes "ho" from offset 1 and must leave that 5
       unchanged. */
    CHECK(hdfsRead(fs, file, small, 10) == 3 && memcmp(small, "ort", 3) == 0);
    CHECK(hdfsPread(fs, file, 1, small, 2) == 2 && memcmp(small, "ho", 2) == 0);
    CHECK(hdfsTell(fs, file) == 5);
    CHECK(hdfsFileGetReadStatistics(file, &stats) == 0);
    CHECK(stats != NULL && hdfsReadStatisticsGetRemoteBytesRead(stats) == 0);
    hdfsFileFreeReadStatistics(stats);
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  CHECK_ERR(hdfsCloseFile(fs, NULL), -1, EINVAL);
  CHECK_ERR(hdfsTell(fs, NULL), -1, EINVAL);
}

static void ReadWriteChecks(hdfsFS fs) {
  /* An enum constant, since C requires constant expressions in the initialiser of the static
     offsets table below. */
  enum { kSize = 2 * 1048576 + 777 };
  char *data = malloc(kSize), *back = malloc(kSize);
  hdfsFile file;
  int i;
  Fill(data, kSize, 2);
  CHECK(WriteFile(fs, "/t1/rw", O_WRONLY, data, kSize) == 0);
  file = hdfsOpenFile(fs, "/t1/rw", O_RDONLY, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    /* Positioned reads at odd places, across pieces and pages. */
    static const tOffset offsets[] = {0, 1, 8191, 8192, 131071, 300000, kSize - 10};
    static const tSize lengths[] = {1, 8192, 2, 300 * 1024, 131073, 5, 10};
    for (i = 0; i < 7; ++i) {
      /* Cleared each time so that bytes left by an earlier read cannot make the comparison pass. */
      memset(back, 0, kSize);
      CHECK(hdfsPread(fs, file, offsets[i], back, lengths[i]) == lengths[i]);
      CHECK(memcmp(back, data + offsets[i], (size_t)lengths[i]) == 0);
    }
    CHECK(hdfsPread(fs, file, kSize, back, 10) == 0);
    /* A read that crosses the end is cut to the 3 bytes that exist; one that starts at the end, as
       above, gives 0. */
    CHECK(hdfsPread(fs, file, kSize - 3, back, 10) == 3);
    CHECK(hdfsTell(fs, file) == 0);
    /* Sequential reads in odd steps from an odd place. */
    CHECK(hdfsSeek(fs, file, 12345) == 0);
    {
      tOffset at = 12345;
      tSize n;
      /* From 12345, 2085584 bytes remain: with full reads that is 20 steps of 99999 and one of
         85604. The check after the loop needs n to be 0, so an error cannot pass for the end. */
      while ((n = hdfsRead(fs, file, back, 99999)) > 0) {
        CHECK(memcmp(back, data + at, (size_t)n) == 0);
        at += n;
      }
      CHECK(n == 0 && at == kSize);
    }
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  /* Read-write handle: positioned writes leave the position, and the
   * handle's own reads see what it wrote. */
  file = hdfsOpenFile(fs, "/t1/rw2", O_RDWR, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    CHECK(hdfsWrite(fs, file, data, 65536) == 65536);
    CHECK(hdfsPwrite(fs, file, 10, "ABCD", 4) == 4);
    CHECK(hdfsTell(fs, file) == 65536);
    CHECK_ERR(hdfsPwrite(fs, file, -1, "A", 1), -1, EINVAL);
    /* Starts two bytes before the overwritten range, so `back` holds the original bytes 8 and 9
       and then ABCD. */
    CHECK(hdfsPread(fs, file, 8, back, 8) == 8);
    CHECK(memcmp(back, data + 8, 2) == 0 && memcmp(back + 2, "ABCD", 4) == 0);
    CHECK(hdfsSeek(fs, file, 0) == 0);
    CHECK(hdfsRead(fs, file, back, 16) == 16 && memcmp(back + 10, "ABCD", 4) == 0);
    /* Writes over bytes 12 and 13 after they have already been read through this handle. The next
       read must give ABzz, not the ABCD seen before. */
    CHECK(hdfsPwrite(fs, file, 12, "zz", 2) == 2);
    CHECK(hdfsSeek(fs, file, 0) == 0);
    CHECK(hdfsRead(fs, file, back, 16) == 16 && memcmp(back + 10, "ABzz", 4) == 0);
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  free(data);
  free(back);
}

/* Listed names are full paths and are compared whole, together with the kind. Searching keeps
   ListingChecks independent of the order in which entries arrive. */
static int HasEntry(hdfsFileInfo *infos, int n, const char *name, tObjectKind kind) {
  int i;
  for (i = 0; i < n; ++i) {
    if (strcmp(infos[i].mName, name) == 0 && infos[i].mKind == kind) return 1;
  }
  return 0;
}

static void ListingChecks(hdfsFS fs) {
  hdfsFileInfo *infos;
  int n = -1;
  CHECK(hdfsCreateDirectory(fs, "/t2/d/sub") == 0);
  CHECK(hdfsCreateDirectory(fs, "/t2/empty") == 0);
  CHECK(WriteFile(fs, "/t2/d/f1", O_WRONLY, "12345", 5) == 0);
  CHECK(WriteFile(fs, "/t2/d/f2", O_WRONLY, "1", 1) == 0);
  infos = hdfsListDirectory(fs, "/t2/d/", &n);
  CHECK(infos != NULL && n == 3);
  if (infos != NULL && n == 3) {
    CHECK(HasEntry(infos, n, "/t2/d/f1", kObjectKindFile));
    CHECK(HasEntry(infos, n, "/t2/d/f2", kObjectKindFile));
    CHECK(HasEntry(infos, n, "/t2/d/sub", kObjectKindDirectory));
    hdfsFreeFileInfo(infos, n);
  }
  /* An empty directory: a record array that holds nothing to free. */
  errno = 0;
  infos = hdfsListDirectory(fs, "/t2/empty", &n);
  CHECK(infos != NULL && n == 0 && errno == 0);
  /* A count of 0 is refused like any count below 1: nothing is freed. */
  hdfsFreeFileInfo(infos, n);
  CHECK(errno == EINVAL);
  CHECK_ERR(hdfsListDirectory(fs, "/t2/none", &n), NULL, ENOENT);
  CHECK_ERR(hdfsListDirectory(fs, "hdfs://h/t2", &n), NULL, EINVAL);
  infos = hdfsListDirectory(fs, "teskfs://host:7222/t2", &n);
  CHECK(infos != NULL && n == 2);
  if (infos != NULL) hdfsFreeFileInfo(infos, n);
  errno = 0;
  hdfsFreeFileInfo(NULL, 1);
  CHECK(errno == EINVAL);
}

static void RenameDeleteChecks(hdfsFS fs) {
  tOffset size = 0;
  char *back;
  CHECK(hdfsCreateDirectory(fs, "/t3/d") == 0);
  CHECK(WriteFile(fs, "/t3/a", O_WRONLY, "source", 6) == 0);
  CHECK(WriteFile(fs, "/t3/b", O_WRONLY, "destination", 11) == 0);
  /* Onto an existing file: replaced. */
  CHECK(hdfsRename(fs, "/t3/a", "/t3/b") == 0);
  CHECK_ERR(hdfsExists(fs, "/t3/a"), -1, ENOENT);
  back = ReadAll(fs, "/t3/b", 100, &size);
  CHECK(back != NULL && size == 6 && memcmp(back, "source", 6) == 0);
  free(back);
  /* Into an existing directory. */
  CHECK(hdfsRename(fs, "/t3/b", "/t3/d") == 0);
  CHECK(hdfsExists(fs, "/t3/d/b") == 0);
  /* Onto a directory that does not exist: nothing changes. */
  CHECK_ERR(hdfsRename(fs, "/t3/d/b", "/nodir/x"), -1, ENOENT);
  CHECK(hdfsExists(fs, "/t3/d/b") == 0);
  CHECK_ERR(hdfsRename(fs, "/t3/d/b", ""), -1, EINVAL);
  CHECK_ERR(hdfsRename(fs, NULL, "/t3/x"), -1, EINVAL);
  /* Relative names join the working directory (/w). */
  CHECK(WriteFile(fs, "/w/r1", O_WRONLY, "r", 1) == 0);
  CHECK(hdfsRename(fs, "r1", "r2") == 0);
  CHECK(hdfsExists(fs, "/w/r2") == 0);
  /* Delete: a non-empty directory needs `recursive`. */
  errno = 0;
  /* Only some errno is required here, not a particular one. The check after it makes sure the
     refused delete removed nothing. */
  CHECK(hdfsDelete(fs, "/t3/d", 0) == -1 && errno != 0);
  CHECK(hdfsExists(fs, "/t3/d/b") == 0);
  CHECK(hdfsDelete(fs, "/t3/d/", 1) == 0);
  CHECK_ERR(hdfsExists(fs, "/t3/d"), -1, ENOENT);
  CHECK_ERR(hdfsDelete(fs, "/t3/d", 1), -1, ENOENT);
  CHECK(hdfsDelete(fs, "r2", 0) == 0);
  CHECK_ERR(hdfsDelete(fs, "", 0), -1, EINVAL);
  CHECK(hdfsDelete(fs, "teskfs://h/t3", 1) == 0);
  CHECK_ERR(hdfsExists(fs, "/t3"), -1, ENOENT);
}

static void UserChecks(void) {
  hdfsFS own = hdfsConnectAsUser("default", 0, UserName());
  hdfsFS other;
  CHECK(own != NULL);
  if (own != NULL) {
    CHECK(hdfsCreateDirectory(own, "/t4/mine") == 0);
    CHECK(hdfsDisconnect(own) == 0);
  }
  /* A user nobody knows: no handle, and the connect sets no errno of its
   * own (errno is what the user lookup left; the lookup's status 1 is not
   * passed on). */
  errno = EDOM;
  CHECK(hdfsConnectAsUser("default", 0, "no-such-user-here") == NULL && errno != EPERM);
  /* Another user acts as that user: the process user's directory is not
   * writable by it. */
  if (getuid() != 65534 && getpwnam("nobody") != NULL) {
    other = hdfsConnectAsUserNewInstance("default", 0, "nobody");
    /* Two outcomes are accepted: the connect itself is refused with EACCES, or it succeeds and the
       create inside /t4/mine, made above by the process user, is refused. */
    if (other == NULL) {
      CHECK(errno == EACCES);
    } else {
      CHECK_ERR(hdfsCreateDirectory(other, "/t4/mine/theirs"), -1, EACCES);
      CHECK(hdfsDisconnect(other) == 0);
    }
  }
}

static void BuilderChecks(void) {
  struct hdfsBuilder *bld = hdfsNewBuilder();
  hdfsFS fs;
  CHECK(bld != NULL);
  if (bld == NULL) return;
  hdfsBuilderSetNameNode(bld, "default");
  hdfsBuilderSetNameNodePort(bld, 0);
  hdfsBuilderSetUserName(bld, "ignored");
  hdfsBuilderSetKerbTicketCachePath(bld, "/nowhere");
  CHECK(hdfsBuilderConfSetStr(bld, "key", "value") == 0);
  hdfsBuilderSetForceNewInstance(bld);
  fs = hdfsBuilderConnect(bld);
  CHECK(fs != NULL);
  /* The builder is still the caller's after the connect, whether that worked or not, and is freed
     once here. The new handle is used afterwards, so it must not depend on the builder. */
  hdfsFreeBuilder(bld);
  if (fs != NULL) {
    CHECK(hdfsExists(fs, "/") == 0);
    CHECK(hdfsDisconnect(fs) == 0);
  }
}

/* One record per thread. Threads count failures in `errors` because the CHECK macros add to a
   plain shared counter without a lock; the main thread reads it only after the join. */
struct Worker {
  hdfsFS fs; /* null: the thread connects on its own */
  int index;
  int errors;
};

static void *WorkerMain(void *arg) {
  struct Worker *w = arg;
  hdfsFS fs = w->fs != NULL ? w->fs : hdfsConnectNewInstance("default", 0);
  char path[96], dir[32];
  char *data = malloc(300000);
  int round;
  if (fs == NULL) {
    w->errors++;
    free(data);
    return NULL;
  }
  /* Each thread has a directory of its own and deletes its file at the end of a round, which is
     why the listing must show exactly one entry every time. */
  snprintf(dir, sizeof(dir), "/t5/w%d", w->index);
  for (round = 0; round < 5; ++round) {
    tOffset size = 0;
    char *back;
    hdfsFileInfo *infos;
    int n = 0;
    snprintf(path, sizeof(path), "%s/f%d", dir, round);
    /* The seed differs for each thread and round, from 0 to 54, so data from another thread's file
       or an earlier round would not match. */
    Fill(data, 300000, (unsigned)(w->index * 10 + round));
    if (WriteFile(fs, path, O_WRONLY, data, 300000) != 0) w->errors++;
    back = ReadAll(fs, path, 50000, &size);
    if (back == NULL || size != 300000 || memcmp(back, data, 300000) != 0) w->errors++;
    free(back);
    infos = hdfsListDirectory(fs, dir, &n);
    if (infos == NULL || n != 1) w->errors++;
    if (infos != NULL) hdfsFreeFileInfo(infos, n);
    if (hdfsDelete(fs, path, 0) != 0) w->errors++;
  }
  /* Only a handle this thread opened is closed; the shared one is still in use by other threads
     and belongs to main. */
  if (w->fs == NULL && hdfsDisconnect(fs) != 0) w->errors++;
  free(data);
  return NULL;
}

static void ConcurrencyChecks(hdfsFS shared) {
  enum { kThreads = 6 };
  pthread_t threads[kThreads];
  struct Worker workers[kThreads];
  int i;
  for (i = 0; i < kThreads; ++i) {
    /* Threads 0, 2 and 4 work through the one shared handle while 1, 3 and 5 open their own, so
       both kinds of use run at the same time. */
    workers[i].fs = i % 2 == 0 ? shared : NULL;
    workers[i].index = i;
    workers[i].errors = 0;
    CHECK(pthread_create(&threads[i], NULL, WorkerMain, &workers[i]) == 0);
  }
  for (i = 0; i < kThreads; ++i) {
    /* The joins must finish before this function returns: the threads use `workers` on this stack,
       and main disconnects the shared handle later. */
    pthread_join(threads[i], NULL);
    CHECK(workers[i].errors == 0);
  }
}

int main(void) {
  hdfsFS fs, second;
  HandleChecks();
  fs = hdfsConnect("default", 0);
  if (fs == NULL) {
    fprintf(stderr, "cannot connect: errno %d\n", errno);
    return 1;
  }
  /* A second connect to the same cluster while the first is open. Each successful connect is
     matched by its own disconnect at the end, and `fs` must keep working until its own. */
  second = hdfsConnect("default", 0);
  CHECK(second != NULL);
  WorkingDirectoryChecks(fs);
  DirectoryChecks(fs);
  OpenFlagChecks(fs);
  ReadWriteChecks(fs);
  ListingChecks(fs);
  RenameDeleteChecks(fs);
  UserChecks();
  BuilderChecks();
  ConcurrencyChecks(fs);
  if (second != NULL) CHECK(hdfsDisconnect(second) == 0);
  CHECK(hdfsDisconnect(fs) == 0);
  return ChecksResult();
}
