// The install folder: TESK_HOME as the process first reads it, else
// "/opt/tesk/", and the clusters file beneath it. Each case runs in a
// process of its own, where the folder has not been read yet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "config/client_services.h"
#include "support/own_process.h"

namespace tesk {
namespace {

TEST(InstallFolderTest, TheFolderIsReadOnceAndAnEmptyValueIsAValue) {
  const struct Case {
    const char *home;  // null: unset
    const char *folder;
    const char *clustersFile;
  } cases[] = {
      {nullptr, "/opt/tesk/", "/opt/tesk//conf/tesk-clusters.conf"},
      {"/srv/tesk", "/srv/tesk", "/srv/tesk/conf/tesk-clusters.conf"},
      {"", "", "/conf/tesk-clusters.conf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.home != nullptr ? c.home : "(unset)");
    testing::InOwnProcess([&c] {
      if (c.home != nullptr) {
        setenv("TESK_HOME", c.home, 1);
      } else {
        unsetenv("TESK_HOME");
      }
      EXPECT_STREQ(GetTeskHome(), c.folder);
      setenv("TESK_HOME", "/somewhere/else", 1);
      EXPECT_STREQ(GetTeskHome(), c.folder) << "read once";
      char path[256];
      ASSERT_EQ(GetClusterConfPath(path, sizeof path), 0);
      EXPECT_STREQ(path, c.clustersFile);
    });
  }
}

}  // namespace
}  // namespace tesk
