/* A first program with the file-system C API: connect to the default
 * cluster, write a file, list its directory, read it back, rename it and
 * delete it.
 *
 *   cc hdfs_demo.c $(pkg-config --cflags --libs teskclient) -o hdfs_demo
 *   TESK_HOME=<install folder of the cluster> ./hdfs_demo
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <tesk/hdfs.h>

/* Reads errno, so it has to be called straight after the failing call, before another library call
   can change it. It returns 1 so that main can report and exit in one statement. */
static int Fail(const char *what) {
  fprintf(stderr, "hdfs_demo: %s failed: %s\n", what, strerror(errno));
  return 1;
}

int main(void) {
  const char text[] = "Hello from the file-system C API.\n";
  /* sizeof counts the closing zero: the text is 34 characters, so this holds 35 bytes. */
  char back[sizeof(text)];
  hdfsFileInfo *entries;
  hdfsFile file;
  hdfsFS fs;
  int count = 0, i;
  tSize n;

  fs = hdfsConnect("default", 0);
  if (fs == NULL) return Fail("connect");
  if (hdfsCreateDirectory(fs, "/demo") != 0) return Fail("mkdir /demo");

  file = hdfsOpenFile(fs, "/demo/hello.txt", O_WRONLY | O_CREAT, 0, 0, 0);
  if (file == NULL) return Fail("open for writing");
  /* A short write counts as a failure too, not just a negative result. */
  if (hdfsWrite(fs, file, text, (tSize)strlen(text)) != (tSize)strlen(text)) return Fail("write");
  if (hdfsCloseFile(fs, file) != 0) return Fail("close");
  printf("wrote /demo/hello.txt (%zu bytes)\n", strlen(text));

  entries = hdfsListDirectory(fs, "/demo", &count);
  if (entries == NULL) return Fail("list");
  for (i = 0; i < count; ++i) {
    printf("  %c %6lld %s %s %s\n", (char)entries[i].mKind, (long long)entries[i].mSize,
           entries[i].mOwner, entries[i].mGroup, entries[i].mName);
  }
  /* The count goes back with the array, as every entry owns strings of its own. */
  hdfsFreeFileInfo(entries, count);

  file = hdfsOpenFile(fs, "/demo/hello.txt", O_RDONLY, 0, 0, 0);
  if (file == NULL) return Fail("open for reading");
  /* Asks for at most 34 bytes, which keeps the last one free: with n at 34, the zero lands in
     back[34]. */
  n = hdfsRead(fs, file, back, (tSize)sizeof(back) - 1);
  if (n < 0) return Fail("read");
  back[n] = '\0';
  hdfsCloseFile(fs, file);
  printf("read back: %s", back);
  if (strcmp(back, text) != 0) {
    fprintf(stderr, "hdfs_demo: read back something else\n");
    return 1;
  }

  if (hdfsRename(fs, "/demo/hello.txt", "/demo/renamed.txt") != 0) return Fail("rename");
  /* hdfsExists returns 0 when the path is there, so non-zero is the failure here. */
  if (hdfsExists(fs, "/demo/renamed.txt") != 0) return Fail("exists after rename");
  printf("renamed to /demo/renamed.txt\n");
  /* The 1 asks for a recursive delete, needed because the directory still holds renamed.txt. */
  if (hdfsDelete(fs, "/demo", 1) != 0) return Fail("delete");
  /* A non-zero result alone could also be a failed lookup; only ENOENT shows that the directory is
     gone. */
  if (hdfsExists(fs, "/demo") == 0 || errno != ENOENT) return Fail("exists after delete");
  printf("deleted /demo\n");
  return hdfsDisconnect(fs) == 0 ? 0 : Fail("disconnect");
}
