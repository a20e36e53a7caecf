// The cloud SDK of direct tiered reads is not part of this system: its
// path is composed from the install folder (read once per process), the
// SDK is recorded as not loaded, and erasure-coded tiers are read through
// the gateway. Each case runs in a process of its own, where the folder
// has not been read yet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cidcache/volume_tier_info_cache.h"

namespace tesk {
namespace {

// Exits 0 when the composed path is `expected` both times, although the
// folder changed in between, and the SDK counts as not loaded.
void ComposeTwice(const char *home, const char *expected) {
  if (home != nullptr) {
    setenv("TESK_HOME", home, 1);
  } else {
    unsetenv("TESK_HOME");
  }
  std::string first, second;
  const bool loadedBefore = DirectTierRead().cloudSdkLoaded;
  LoadCloudSdk(&first);
  setenv("TESK_HOME", "/somewhere/else", 1);
  LoadCloudSdk(&second);
  const bool ok = loadedBefore && !DirectTierRead().cloudSdkLoaded && first == expected &&
                  second == expected;
  exit(ok ? 0 : 1);
}

TEST(CloudSdkDeathTest, ThePathComesFromTheInstallFolderReadOnce) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ComposeTwice("/srv/tesk", "/srv/tesk/lib/libTeskCloudSdk.so"),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ComposeTwice(nullptr, "/opt/tesk//lib/libTeskCloudSdk.so"),
              ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace tesk
