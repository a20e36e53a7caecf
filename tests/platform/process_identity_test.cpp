#include "platform/process_identity.h"

#include <gtest/gtest.h>

namespace tesk {
namespace {

// The identity is process-wide and its first set-up happens once, so the
// whole life of it is one case.
TEST(ProcessIdentity, FirstSetUpOnceThenReplacements) {
  ProcessIdentity id = GetProcessIdentity();
  EXPECT_EQ(id.user, "root");
  EXPECT_EQ(id.group, "root");
  EXPECT_EQ(id.uid, 0u);
  EXPECT_EQ(id.gid, 0u);

  EXPECT_EQ(SetProcessIdentity(nullptr, 1000, "staff", 50, false), 0);
  SetProcessIdentity("mallory", 66, "evil", 66, false);  // too late: ignored
  id = GetProcessIdentity();
  EXPECT_EQ(id.user, "root");  // no name given
  EXPECT_EQ(id.uid, 1000u);
  EXPECT_EQ(id.group, "staff");
  EXPECT_EQ(id.gid, 50u);

  struct Step {
    const char *user;
    uint32_t uid;
    const char *group;
    uint32_t gid;
    const char *expected_user;
    const char *expected_group;
  } steps[] = {
      {"alice", 2000, nullptr, 50, "alice", "staff"},      // same gid: kept
      {"ignored", 2000, nullptr, 60, "alice", "gid_60"},   // same uid: kept
      {nullptr, 4294967295u, "ops", 61, "uid_4294967295", "ops"},
  };
  for (const Step &s : steps) {
    SetProcessIdentity(s.user, s.uid, s.group, s.gid, true);
    id = GetProcessIdentity();
    EXPECT_EQ(id.uid, s.uid);
    EXPECT_EQ(id.gid, s.gid);
    EXPECT_EQ(id.user, s.expected_user);
    EXPECT_EQ(id.group, s.expected_group);
  }

  ReleaseProcessIdentityNames();
  id = GetProcessIdentity();
  EXPECT_EQ(id.user, "root");
  EXPECT_EQ(id.group, "root");
  EXPECT_EQ(id.uid, 4294967295u);
  EXPECT_EQ(id.gid, 61u);
}

}  // namespace
}  // namespace tesk
