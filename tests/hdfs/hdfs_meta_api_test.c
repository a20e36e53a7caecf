/* The metadata side of the file-system C API against a running simulated
 * cluster, through the public header alone: modes, owners, times, hard
 * links, block locations and sizes, capacity, volume names, refused
 * operations and access-control expressions; success paths and the errno
 * of each error path. Run by run_with_cluster.sh. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_checks.h"
#include "tesk/hdfs.h"

/* Runs the metadata calls over one connection and one small directory tree, in an order that
   matters: ModeOwnerTimes writes /m/f through this helper, HardLinks adds names beside it, and the
   later groups work on what those two left. Failing calls are checked for both their return value
   and errno. The helper writes at most 4096 bytes, the size of its buffer, and returns -1 when the
   open, write or close goes wrong. */
static int WriteFile(hdfsFS fs, const char *path, tSize length) {
  char data[4096];
  hdfsFile file = hdfsOpenFile(fs, path, O_WRONLY | O_CREAT, 0, 0, 0);
  tSize written;
  if (file == NULL || length > (tSize)sizeof(data)) return -1;
  memset(data, 'm', sizeof(data));
  written = hdfsWrite(fs, file, data, length);
  if (hdfsCloseFile(fs, file) != 0 || written != length) return -1;
  return 0;
}

static void ModeOwnerTimes(hdfsFS fs) {
  hdfsFileInfo *info;
  CHECK(WriteFile(fs, "/m/f", 100) == 0);
  CHECK(hdfsChmod(fs, "/m/f", 0640) == 0);
  /* A NULL owner changes the group alone, and the -1 in the next call likewise leaves one time as
     it is. Leaving out both is refused with EINVAL further down. */
  CHECK(hdfsChown(fs, "/m/f", NULL, "root") == 0);
  CHECK(hdfsUtime(fs, "/m/f", 1600000000, -1) == 0);
  info = hdfsGetPathInfo(fs, "/m/f");
  CHECK(info != NULL);
  if (info != NULL) {
    /* The mask limits the comparison to the permission bits. */
    CHECK((info->mPermissions & 07777) == 0640);
    CHECK(strcmp(info->mGroup, "root") == 0);
    hdfsFreeFileInfo(info, 1);
  }
  CHECK_ERR(hdfsChmod(NULL, "/m/f", 0644), -1, EINVAL);
  CHECK_ERR(hdfsChmod(fs, NULL, 0644), -1, EINVAL);
  CHECK_ERR(hdfsChmod(fs, "/m/none", 0644), -1, ENOENT);
  CHECK_ERR(hdfsChown(fs, "/m/f", NULL, NULL), -1, EINVAL);
  CHECK_ERR(hdfsUtime(fs, "/m/f", 0, 0), -1, EINVAL);
  CHECK_ERR(hdfsUtime(fs, "/m/f", -1, -1), -1, EINVAL);
  CHECK_ERR(hdfsUtime(fs, "other://h/m/f", 5, 5), -1, EINVAL);
}

static void HardLinks(hdfsFS fs) {
  CHECK(hdfsCreateHardlink(fs, "/m/f", "/m/g") == 0);
  CHECK(hdfsExists(fs, "/m/g") == 0);
  CHECK(hdfsCreateDirectory(fs, "/m/d") == 0);
  /* An existing directory as the target receives the link under the source's own name, hence
     /m/d/f. An existing file as the target gives EEXIST instead. */
  CHECK(hdfsCreateHardlink(fs, "/m/f", "/m/d") == 0);
  CHECK(hdfsExists(fs, "/m/d/f") == 0);
  CHECK_ERR(hdfsCreateHardlink(fs, "/m/f", "/m/g"), -1, EEXIST);
  CHECK_ERR(hdfsCreateHardlink(fs, "/m/d", "/m/e"), -1, EISDIR);
  CHECK_ERR(hdfsCreateHardlink(fs, "/m/f", "/m/g/x"), -1, ENOTDIR);
  CHECK_ERR(hdfsCreateHardlink(fs, NULL, "/m/x"), -1, EINVAL);
  CHECK_ERR(hdfsCreateHardlink(NULL, "/m/f", "/m/x"), -1, EINVAL);
}

static void BlocksAndSizes(hdfsFS fs) {
  char ***hosts = hdfsGetHosts(fs, "/m/f", 0, 100);
  CHECK(hosts != NULL);
  if (hosts != NULL) {
    /* The 100 bytes fit in one block, so one host list is followed by the NULL that ends the
       array. */
    CHECK(hosts[0] != NULL && hosts[1] == NULL);
    hdfsFreeHosts(hosts);
  }
  /* Offset 100 is the first one past the end of the 100-byte file. */
  CHECK_ERR(hdfsGetHosts(fs, "/m/f", 100, 1), NULL, EINVAL);
  CHECK_ERR(hdfsGetHosts(fs, "/m/f", -1, 1), NULL, EINVAL);
  CHECK_ERR(hdfsGetHosts(fs, "/m/none", 0, 1), NULL, ENOENT);
  CHECK_ERR(hdfsGetHosts(NULL, "/m/f", 0, 1), NULL, EINVAL);
  /* The call's only sign of failure is errno, so it is cleared first. */
  errno = 0;
  hdfsFreeHosts(NULL);
  CHECK(errno == EINVAL);
  CHECK(hdfsGetDefaultBlockSize(fs) == 268435456);
  CHECK_ERR(hdfsGetDefaultBlockSize(NULL), -1, EINVAL);
  /* The path need not exist, and the default of 256 MiB (256 * 1024 * 1024) is still the answer. */
  CHECK(hdfsGetDefaultBlockSizeForPath(fs, "/nothing/here") == 268435456);
  CHECK(hdfsGetDefaultBlockSizeForPath(fs, "/m/f/below") > 0);
  CHECK_ERR(hdfsGetDefaultBlockSizeForPath(fs, NULL), -1, EINVAL);
  CHECK(hdfsGetNameContainerSizeBytes(fs, "/m/f") >= 100);
  /* A missing file counts as size 0 with errno 0; only an unusable argument gives -1. */
  CHECK_ERR(hdfsGetNameContainerSizeBytes(fs, "/m/none"), 0, 0);
  CHECK_ERR(hdfsGetNameContainerSizeBytes(fs, ""), -1, EINVAL);
}

static void ClusterAnswers(hdfsFS fs) {
  tOffset capacity = hdfsGetCapacity(fs), used = hdfsGetUsed(fs);
  CHECK(capacity > 0 && used >= 0 && used <= capacity);
  CHECK_ERR(hdfsGetCapacity(NULL), -1, EINVAL);
  CHECK_ERR(hdfsGetUsed(NULL), -1, EINVAL);
  /* Volumes nobody knows: NULL, and no errno of the function's own. */
  {
    const uint32_t unknown[] = {424242, 0, UINT32_MAX};
    size_t i;
    for (i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
      /* EDOM serves as a marker: finding it afterwards shows that the call left errno alone. */
      errno = EDOM;
      CHECK(hdfsGetVolumeName(fs, unknown[i]) == NULL && errno == EDOM);
    }
  }
  CHECK_ERR(hdfsGetVolumeName(NULL, 1), NULL, EBADF);
  CHECK_ERR(hdfsCopy(fs, "/m/f", fs, "/m/c"), -1, EOPNOTSUPP);
  /* Even with all arguments NULL the answer is EOPNOTSUPP and not EINVAL. */
  CHECK_ERR(hdfsMove(NULL, NULL, NULL, NULL), -1, EOPNOTSUPP);
  CHECK_ERR(hdfsSetReplication(fs, "/m/f", 3), -1, EOPNOTSUPP);
}

static void AccessControl(hdfsFS fs) {
  char buffer[128];
  hdfsAceList set, got;
  memset(&set, 0, sizeof(set));
  memset(&got, 0, sizeof(got));
  CHECK(hdfsGetAces(fs, "/m/f", buffer, sizeof(buffer), &got) == 0);
  CHECK(got.readAce == NULL);
  set.readAce = "u:0 | g:0";
  set.writeAce = "s:4g & m:1d";
  CHECK(hdfsSetAces(fs, "/m/f", &set, 0, 0) == 0);
  CHECK(hdfsGetAces(fs, "/m/f", buffer, sizeof(buffer), &got) == 0);
  /* Expressions come back in a normal form: parentheses added, id 0 turned into the name root, 4g
     into 4294967296 bytes and 1d into 86400 seconds. */
  CHECK(got.readAce != NULL && strcmp(got.readAce, "(u:root | g:root)") == 0);
  CHECK(got.writeAce != NULL && strcmp(got.writeAce, "(s:4294967296b & m:86400s)") == 0);
  /* What was read back sets the same expressions again. */
  CHECK(hdfsSetAces(fs, "/m/g", &got, 1, 0) == 0);
  /* The read expression alone would fit in 20 bytes (17 characters and a terminator), but not
     together with the write one. Setting and getting return the error number itself, while
     deleting returns -1. */
  CHECK_ERR(hdfsGetAces(fs, "/m/f", buffer, 20, &got), ERANGE, ERANGE);
  /* writeAce still holds the expression accepted above, so the refusal is due to readAce. */
  set.readAce = "p & u:0";
  CHECK_ERR(hdfsSetAces(fs, "/m/f", &set, 0, 0), EINVAL, EINVAL);
  set.readAce = "!!u:0";
  CHECK_ERR(hdfsSetAces(fs, "/m/f", &set, 0, 0), EINVAL, EINVAL);
  CHECK_ERR(hdfsSetAces(fs, "/m/f", NULL, 0, 0), EINVAL, EINVAL);
  CHECK_ERR(hdfsGetAces(NULL, "/m/f", buffer, sizeof(buffer), &got), EBADF, EBADF);
  CHECK_ERR(hdfsGetAces(fs, "", buffer, sizeof(buffer), &got), EINVAL, EINVAL);
  CHECK(hdfsDeleteAces(fs, "/m/f") == 0);
  /* The file is still there; ENOENT now means that it has no expressions left to delete. */
  CHECK_ERR(hdfsDeleteAces(fs, "/m/f"), -1, ENOENT);
  CHECK_ERR(hdfsDeleteAces(NULL, "/m/f"), -1, EBADF);
}

int main(void) {
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == NULL) {
    fprintf(stderr, "cannot connect: errno %d\n", errno);
    return 1;
  }
  CHECK(hdfsCreateDirectory(fs, "/m") == 0);
  ModeOwnerTimes(fs);
  HardLinks(fs);
  BlocksAndSizes(fs);
  ClusterAnswers(fs);
  AccessControl(fs);
  CHECK(hdfsDisconnect(fs) == 0);
  return ChecksResult();
}
