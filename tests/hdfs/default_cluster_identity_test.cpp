// Users and groups the system does not know, asked of the default
// cluster's location server when no client has been opened yet: the first
// question starts the library and opens the default cluster's shared client,
// later ones reuse it; without a default cluster nothing is found. Each case
// runs in a process of its own, since the library starts once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/fc_cluster_conf.h"
#include "fs/client/fenn_client.h"
#include "hdfs/default_cluster_identity.h"
#include "hdfs/hdfs_library.h"
#include "security/user_group_resolution.h"
#include "sim_cluster.h"
#include "support/scratch_folder.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

constexpr int32_t kGrix = 2345;
constexpr uint16_t kResolveGroup = 371;
constexpr uint16_t kResolveUser = 372;
const testcluster::User kLocationOnlyUser{"registry.ls.user", 61000, {61001, 61002}, false};
constexpr uint32_t kLocationOnlyGid = 61003;
constexpr uint32_t kUntouched = 4000000000u;

// Counts the checks that failed, naming each on standard error (the
// parent shows it when the child's exit code is not 0).
struct Checks {
  int failures = 0;
  void operator()(bool ok, const std::string &what) {
    if (ok) return;
    ++failures;
    fprintf(stderr, "failed: %s\n", what.c_str());
  }
};

std::string Take(char *text) {
  const std::string copy = text != nullptr ? text : "<null>";
  free(text);
  return copy;
}

size_t Asked(uint16_t procedure) { return HdfsSimCluster()->switchboard().Count(kGrix, procedure); }

// The default cluster's client as its configuration entry records it.
FennClient *DefaultClient() {
  FcClusterConf *conf = ProcessClusterConf();
  FcClusterEntry *entry = conf != nullptr ? conf->GetDefaultCluster() : nullptr;
  return entry != nullptr ? entry->GetClient() : nullptr;
}

void ResolvedThroughTheOpenedDefaultClient() {
  Checks check;
  testcluster::Cluster *cluster = HdfsSimCluster();
  cluster->model().AddUser(kLocationOnlyUser);
  cluster->grix().AddGroup("registry.ls.group", kLocationOnlyGid);
  check(!HdfsLibraryInitialised() && FennClientCount() == 0, "nothing started yet");
  UseDefaultClusterForIdentities();  // what every front end does first

  // A user the system knows is never asked of the location server, and
  // opens nothing.
  const testcluster::User me = testcluster::ProcessUser();
  uint32_t uid = kUntouched, gid = kUntouched;
  check(ResolveUserIds(me.name.c_str(), &uid, &gid) == 0 && uid == me.uid, "system user");
  check(FennClientCount() == 0 && Asked(kResolveUser) == 0, "the system is asked first");

  check(ResolveUserIds(kLocationOnlyUser.name.c_str(), &uid, &gid) == 0, "location-server user");
  check(uid == kLocationOnlyUser.uid && gid == kLocationOnlyUser.gids.front(), "its uid and gid");
  check(HdfsLibraryInitialised(), "the first question started the library");
  FennClient *opened = DefaultClient();
  check(opened != nullptr && FennClientCount() == 1, "and opened the default cluster's client");
  check(Asked(kResolveUser) == 1, "one user question");

  check(Take(ResolveUserName(kLocationOnlyUser.uid)) == kLocationOnlyUser.name, "name of its uid");
  check(ResolveGroupId("registry.ls.group", &gid) == 0 && gid == kLocationOnlyGid, "group id");
  check(Take(ResolveGroupName(kLocationOnlyGid)) == "registry.ls.group", "group name");
  check(Asked(kResolveUser) == 2 && Asked(kResolveGroup) == 2, "one request per question");
  check(DefaultClient() == opened && FennClientCount() == 1, "later questions reuse the client");
  check(opened != nullptr && opened->refCount_.load() == 0,
        "each question gives its reference back");

  // Nobody knows these: not found, and the outputs keep their values.
  uid = gid = kUntouched;
  check(ResolveUserIds("nobody.anywhere", &uid, &gid) == -2, "unknown user");
  check(uid == kUntouched && gid == kUntouched, "no identity handed out for it");
  check(Asked(kResolveUser) == 3, "asked once");
  std::_Exit(check.failures == 0 ? 0 : 1);
}

void NothingFoundWithoutADefaultCluster() {
  Checks check;
  testcluster::Cluster *cluster = HdfsSimCluster();
  cluster->model().AddUser(kLocationOnlyUser);
  cluster->grix().AddGroup("registry.ls.group", kLocationOnlyGid);
  // An install folder with client properties and no clusters file.
  std::string pattern = testing::ScratchPattern("tesk-no-default-");
  const char *home = mkdtemp(&pattern[0]);
  check(home != nullptr, "install folder");
  if (home == nullptr) std::_Exit(1);
  std::string dir = home;
  for (const char *part : {"/hadoop", "/hadoop-3.3.4", "/etc", "/hadoop"}) {
    dir += part;
    mkdir(dir.c_str(), 0755);
  }
  if (FILE *file = fopen((dir + "/core-site.xml").c_str(), "w")) {
    fputs("<configuration></configuration>\n", file);
    fclose(file);
  }
  setenv("TESK_HOME", home, 1);
  UseDefaultClusterForIdentities();

  uint32_t uid = kUntouched, gid = kUntouched;
  check(ResolveUserIds(kLocationOnlyUser.name.c_str(), &uid, &gid) == -2, "user not found");
  check(uid == kUntouched && gid == kUntouched, "the outputs keep their values");
  check(uid != geteuid(), "never the caller's own uid");
  check(ResolveUserName(kLocationOnlyUser.uid) == nullptr, "no name for its uid");
  check(ResolveGroupId("registry.ls.group", &gid) == -1 && gid == kUntouched, "group not found");
  check(ResolveGroupName(kLocationOnlyGid) == nullptr, "no group name");
  check(FennClientCount() == 0, "no client opened");
  check(Asked(kResolveUser) == 0 && Asked(kResolveGroup) == 0, "no location server asked");
  std::_Exit(check.failures == 0 ? 0 : 1);
}

TEST(DefaultClusterIdentityDeathTest, ResolvedThroughTheOpenedDefaultClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ResolvedThroughTheOpenedDefaultClient(), ::testing::ExitedWithCode(0), "");
}

TEST(DefaultClusterIdentityDeathTest, NothingFoundWithoutADefaultCluster) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NothingFoundWithoutADefaultCluster(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
