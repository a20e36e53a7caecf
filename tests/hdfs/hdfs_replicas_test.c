/* Against a simulated cluster started with three replicas of the root
 * volume on three nodes (teskcluster --nodes 3 --replicas 3): a file written
 * through the public header has every block on three distinct hosts and
 * reads back whole. Run by run_with_cluster.sh. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "c_checks.h"
#include "tesk/hdfs.h"

int main(void) {
  static char data[100000], back[100000];
  hdfsFS fs = hdfsConnect("default", 0);
  hdfsFile file;
  char ***hosts;
  int i, count = 0;
  if (fs == NULL) {
    fprintf(stderr, "cannot connect: errno %d\n", errno);
    return 1;
  }
  for (i = 0; i < (int)sizeof(data); ++i) data[i] = (char)('a' + i % 23);
  file = hdfsOpenFile(fs, "/r", O_WRONLY | O_CREAT, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    CHECK(hdfsWrite(fs, file, data, sizeof(data)) == (tSize)sizeof(data));
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  hosts = hdfsGetHosts(fs, "/r", 0, sizeof(data));
  CHECK(hosts != NULL && hosts[0] != NULL);
  if (hosts != NULL && hosts[0] != NULL) {
    while (hosts[0][count] != NULL) ++count;
    CHECK(count == 3);
    for (i = 1; i < count; ++i) CHECK(strcmp(hosts[0][i], hosts[0][i - 1]) != 0);
  }
  if (hosts != NULL) hdfsFreeHosts(hosts);
  file = hdfsOpenFile(fs, "/r", O_RDONLY, 0, 0, 0);
  CHECK(file != NULL);
  if (file != NULL) {
    CHECK(hdfsPread(fs, file, 0, back, sizeof(back)) == (tSize)sizeof(back));
    CHECK(memcmp(back, data, sizeof(data)) == 0);
    CHECK(hdfsCloseFile(fs, file) == 0);
  }
  CHECK(hdfsDisconnect(fs) == 0);
  return ChecksResult();
}
