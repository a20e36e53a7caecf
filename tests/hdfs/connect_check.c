/* Connects to the cluster its argument names and says whether it could:
 * exit 0, or 1 with the errno on standard error. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tesk/hdfs.h"

int main(int argc, char **argv) {
  hdfsFS fs;
  if (argc != 2) return 2;
  fs = hdfsConnect(argv[1], 0);
  if (fs == NULL) {
    fprintf(stderr, "connect %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  return hdfsDisconnect(fs) == 0 ? 0 : 1;
}
