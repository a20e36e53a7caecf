// The identity the client properties name ("hadoop.spoofed.user.*"),
// whoever it is, becomes the process identity when the first connection
// starts the library. Run in a process of its own: the library starts once
// per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_identity.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster_folder.h"

namespace tesk {
namespace {

// Checks the child makes; each failure is named on standard error.
struct Checks {
  int failures = 0;
  void operator()(bool ok, const char *what) {
    if (ok) return;
    ++failures;
    fprintf(stderr, "failed: %s\n", what);
  }
};

std::string FileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Property(const std::string &name, const std::string &value) {
  return "<property><name>" + name + "</name><value>" + value + "</value></property>\n";
}

void ConnectWithAConfiguredIdentity() {
  Checks check;
  // The install folder of this program's cluster with core-site.xml
  // naming a user and a group the process is not.
  testcluster::ClusterFolder home;
  check(home.Create() == 0, "a fresh install folder");
  const std::string clusters =
      FileText(std::string(getenv("TESK_HOME")) + "/conf/tesk-clusters.conf");
  check(!clusters.empty(), "the clusters file");
  std::ofstream(home.ClustersFilePath()) << clusters;
  check(home.WriteCoreSite() == 0, "core-site.xml made");
  const uint32_t uid = static_cast<uint32_t>(geteuid()) + 4242;
  const uint32_t gid = static_cast<uint32_t>(getegid()) + 4343;
  std::ofstream(home.CoreSitePath())
      << "<configuration>\n"
      << Property("hadoop.spoofed.user.username", "svc.reader")
      << Property("hadoop.spoofed.user.uid", std::to_string(uid))
      << Property("hadoop.spoofed.user.groupname", "svc.group")
      << Property("hadoop.spoofed.user.gid", std::to_string(gid)) << "</configuration>\n";
  setenv("TESK_HOME", home.home().c_str(), 1);

  hdfsFS fs = hdfsConnect("default", 0);
  check(fs != nullptr, "the connection starts the library");
  const ProcessIdentity id = GetProcessIdentity();
  check(id.user == "svc.reader" && id.uid == uid, "the configured user");
  check(id.group == "svc.group" && id.gid == gid, "the configured group");
  if (fs != nullptr) check(hdfsDisconnect(fs) == 0, "disconnected");
  std::_Exit(check.failures == 0 ? 0 : 1);
}

TEST(HdfsProcessIdentityDeathTest, TheConfiguredIdentityIsTaken) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ConnectWithAConfiguredIdentity(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
