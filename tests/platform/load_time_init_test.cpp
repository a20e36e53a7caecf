#include "platform/load_time_init.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/api_common_error_string.h"
#include "platform/path_prefixes.h"
#include "platform/process_identity.h"
#include "support/own_process.h"
#include "support/tree_paths.h"
#include "wire/extended_error.h"

namespace tesk {
namespace {

TEST(LoadTimeInit, ProcessWideObjectsHaveTheirFirstValues) {
  EXPECT_TRUE(LoadTimeInitDone());
  EXPECT_STREQ(kFidPathPrefix, "/.tesk::fid::");
  EXPECT_EQ(FidPathPrefixLength(), 13u);
}

// In a process of its own: an earlier case of the process may have set one.
TEST(LoadTimeInit, IdentityIsRootUntilTheClientSetsOne) {
  testing::InOwnProcess([] {
    const ProcessIdentity id = GetProcessIdentity();
    EXPECT_EQ(id.user, "root");
    EXPECT_EQ(id.group, "root");
    EXPECT_EQ(id.uid, 0u);
    EXPECT_EQ(id.gid, 0u);
  });
}

TEST(FidPath, RecognisedOnlyWithPrefixAndThreeNumbers) {
  struct Case {
    const char *path;
    bool is_fid;
    FidPath fid;
  } cases[] = {
      {"/.tesk::fid::2049.16.2", true, {2049, 16, 2}},
      {"/.tesk::fid::", false, {}},
      {"/.tesk::fid::2049.16", false, {}},
      {"/.tesk::fid:2049.16.2", false, {}},
      {"/tesk/.tesk::fid::1.2.3", false, {}},
      {"/.tesk::fid::x.1.2", false, {}},
      {nullptr, false, {}},
  };
  for (const Case &c : cases) {
    FidPath fid{};
    EXPECT_EQ(ParseFidPath(c.path, &fid), c.is_fid) << (c.path ? c.path : "null");
    if (c.is_fid) {
      EXPECT_EQ(fid.cid, c.fid.cid);
      EXPECT_EQ(fid.cinum, c.fid.cinum);
      EXPECT_EQ(fid.uniq, c.fid.uniq);
    }
  }
}

TEST(ApiCommonErrorString, IndexNamesOwnTextsThenPlatformTextSignIgnored) {
  struct Case {
    long long error;
    const char *text;
  } cases[] = {
      {0, "Success"},
      {116, "Stale File handle"},
      {-116, "Stale File handle"},
      {136, "Path has symlinks to another cluster"},
      {137, "Invalid region size, needs to be at least 256MB"},
      {20020, "No ticket to communicate with the server"},
      {20021, "Invalid ticket used to communicate with the server"},
      {20022, "Tiered file"},
      {20023, "Tiered file"},
      {20024, "Overwrites at given offset during tier read"},
      {2, strerror(2)},
      {-22, strerror(22)},
      // An extended error code has no text of its own here (the failure
      // lines of extended errors name it, below).
      {1054, "Unknown error"},
      {-1054, "Unknown error"},
      // Secondary-index codes by their names, whatever the sign.
      {33001, "OSTRAErrStart"},
      {-33005, "OSTRAErrAccessDenied"},
      {33009, "OSTRAErrMissingInput"},
      {33010, "Unknown error"},
      // Beyond the Linux numbers there is no text of its own.
      {132, "Unknown error"},
      {138, "Unknown error"},
      {-2147483648LL, "Unknown error"},
  };
  for (const Case &c : cases) EXPECT_STREQ(ApiCommonErrorString(c.error), c.text) << c.error;
  // The extended-error lines' variant.
  EXPECT_STREQ(ExtendedErrorString(1054), "Tagging not allowed for security policy");
  EXPECT_STREQ(ExtendedErrorString(22), strerror(22));
  EXPECT_STREQ(ExtendedErrorString(116), "Stale File handle");
}

}  // namespace
}  // namespace tesk

namespace tesk {
namespace {

int ThreadsOfThisProcess() {
  int count = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// Loading the shared library gives its objects their values and starts no
// thread; checked in a child process that loads the real library.
TEST(LoadTimeInitDeathTest, LoadingTheLibraryStartsNoThread) {
  EXPECT_EXIT(
      {
        const int before = ThreadsOfThisProcess();
        const std::string path = tesk::testing::BinaryDir() + "/src/libTeskClient.so";
        void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
          fprintf(stderr, "%s\n", dlerror());
          _exit(2);
        }
        _exit(ThreadsOfThisProcess() == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
