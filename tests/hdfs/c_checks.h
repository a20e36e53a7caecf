/* The checks of the C programs that walk the public API: a failed check is
 * printed with its place and errno and counted; the program's exit status
 * comes from ChecksResult(). A failed REQUIRE ends the program at once.
 * One program per translation unit; the programs built from the installed
 * tree include it by its path beside them. */
#ifndef TESK_TESTS_HDFS_C_CHECKS_H
#define TESK_TESTS_HDFS_C_CHECKS_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: CHECK failed: %s (errno %d)\n", __FILE__,    \
              __LINE__, #cond, errno);                                     \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The call gives `value` with errno `err`. */
#define CHECK_ERR(call, value, err)                                        \
  do {                                                                     \
    errno = 0;                                                             \
    if ((call) != (value) || errno != (err)) {                             \
      fprintf(stderr, "%s:%d: %s: expected errno %d, got %d\n", __FILE__,  \
              __LINE__, #call, (err), errno);                              \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The call gives `expected`, compared as long long. */
#define CHECK_EQ(call, expected)                                           \
  do {                                                                     \
    long long got_ = (long long)(call);                                    \
    if (got_ != (long long)(expected)) {                                   \
      fprintf(stderr, "%s:%d: %s: got %lld, expected %lld\n", __FILE__,   \
              __LINE__, #call, got_, (long long)(expected));               \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* The exit status: 0 when every check passed. */
static int ChecksResult(void);

/* A check the program cannot go on without. */
#define REQUIRE(cond)                                                      \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: REQUIRE failed: %s (errno %d)\n", __FILE__, \
              __LINE__, #cond, errno);                                     \
      ++failures;                                                          \
      exit(ChecksResult());                                                \
    }                                                                      \
  } while (0)

static int ChecksResult(void) {
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}

#endif
