/* A program on a secure cluster that has no ticket yet, only a single
 * sign-on token: the first connection fetches the ticket with the token
 * and works with it. Run by run_sso_cluster.sh, which starts the cluster
 * and its token endpoint and sets TESK_HOME, TESK_TICKETFILE_LOCATION (a
 * file that does not exist yet) and TESK_JWT_TOKEN_LOCATION. Public
 * header and shared library only. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tesk/hdfs.h"

int main(void) {
  const char *ticket = getenv("TESK_TICKETFILE_LOCATION");
  struct stat info;
  hdfsFS fs;
  hdfsFileInfo *root;
  if (ticket == NULL || stat(ticket, &info) == 0) {
    fprintf(stderr, "the ticket file must not exist before the connection\n");
    return 1;
  }
  fs = hdfsConnect("default", 0);
  if (fs == NULL) {
    fprintf(stderr, "hdfsConnect failed, errno %d\n", errno);
    return 1;
  }
  root = hdfsGetPathInfo(fs, "/");
  if (root == NULL || root->mKind != kObjectKindDirectory) {
    fprintf(stderr, "the root directory cannot be read, errno %d\n", errno);
    return 1;
  }
  hdfsFreeFileInfo(root, 1);
  if (stat(ticket, &info) != 0 || (info.st_mode & 0777) != 0600) {
    fprintf(stderr, "no private ticket file was written\n");
    return 1;
  }
  if (hdfsDisconnect(fs) != 0) return 1;
  return 0;
}
