// The daemon group of the platform, read from "<TESK_HOME>/conf/daemon.conf".
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/python_oracle.h"
#include "tier/admin/direct_read.h"

namespace tesk {
namespace {

// TESK_HOME for one test, put back after.
class ScopedHome {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. had_ tells an unset variable from an empty one, so that the destructor can restore
  // either.
  explicit ScopedHome(const std::string &home) {
    const char *old = getenv("TESK_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TESK_HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (had_) {
      setenv("TESK_HOME", old_.c_str(), 1);
    } else {
      unsetenv("TESK_HOME");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(DaemonGroup, TheGroupNamedInDaemonConfOrNone) {
  // A group of this machine with a non-zero id.
  std::string name;
  uint32_t gid = 0;
  setgrent();
  // Group 0 is passed over because 0 is also the answer when no group is found. The name is
  // copied, since later group calls may overwrite the entry.
  while (const group *g = getgrent()) {
    if (g->gr_gid != 0) {
      name = g->gr_name;
      gid = g->gr_gid;
      break;
    }
  }
  endgrent();
  ASSERT_FALSE(name.empty());
  struct Case {
    const char *what;
    const char *content;  // null: no file
    uint32_t gid;
  };
  const std::string named = "# platform\n\nother.key=x\ntesk.daemon.group=" + name + "\n";
  const std::string unknown = "tesk.daemon.group=no-such-group-here\n";
  // The cases point into the two strings above, which must outlive them.
  const Case cases[] = {
      {"named after other lines", named.c_str(), gid},
      {"a group the machine does not know", unknown.c_str(), 0},
      {"no key", "tesk.daemon.user=x\n", 0},
      {"no file", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir home;
    if (c.content != nullptr) {
      ASSERT_EQ(mkdir(home.File("conf").c_str(), 0700), 0);
      home.Write("conf/daemon.conf", c.content);
    }
    // Declared after the folder, so TESK_HOME is put back before the folder object is destroyed.
    // The cases share one process and expect different ids, so the file must be read anew on each
    // call.
    ScopedHome use(home.path());
    EXPECT_EQ(ReadDaemonGroupId(), c.gid);
  }
}

}  // namespace
}  // namespace tesk
