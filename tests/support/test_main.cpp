// The main of every GoogleTest program: makes a scratch folder under the
// TMPDIR it was given (else /tmp), points TMPDIR at it for the tests and the
// programs they start, and removes it when the process ends.
#include <ftw.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/scratch_folder.h"

namespace tesk::testing {

namespace {

std::string g_scratch;
pid_t g_owner = 0;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// At exit, and only in the process that made the folder (a death test's
// child leaves it to its parent).
void RemoveScratch() {
  if (!g_scratch.empty() && getpid() == g_owner) {
    nftw(g_scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

}  // namespace

}  // namespace tesk::testing

int main(int argc, char **argv) {
  using namespace tesk::testing;
  ::testing::InitGoogleMock(&argc, argv);
  std::string pattern = ScratchPattern("tesk-test.");
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("cannot make the scratch folder");
    return 1;
  }
  g_scratch = pattern;
  g_owner = getpid();
  setenv("TMPDIR", g_scratch.c_str(), 1);
  atexit(RemoveScratch);
  return RUN_ALL_TESTS();
}
