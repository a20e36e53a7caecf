// User and group functions over the process identity.
#include <string.h>

#include "platform/posix.h"
#include "platform/process_identity.h"
#include "runner.h"

// Runs first of the identity cases: the process starts as root.
TEST_CASE(IdentityEmulation) {
  char buffer[64];
  struct passwd pw;
  struct passwd *result = nullptr;
  CHECK_EQ(getuid(), 0);
  CHECK_EQ(getpwuid_r(0, &pw, buffer, sizeof(buffer), &result), 0);
  CHECK(result == &pw);
  CHECK_STREQ(pw.pw_name, "root");

  // The first call without replace sets the identity; later ones do not.
  tesk::SetProcessIdentity("alice", 1000, "staff", 50, false);
  tesk::SetProcessIdentity("mallory", 66, "evil", 66, false);
  CHECK_EQ(getuid(), 1000);
  CHECK_EQ(geteuid(), 1000);
  CHECK_EQ(getgid(), 50);
  CHECK_EQ(getegid(), 50);
  CHECK_EQ(getpwuid_r(1000, &pw, buffer, sizeof(buffer), &result), 0);
  CHECK_STREQ(pw.pw_name, "alice");
  CHECK_EQ(pw.pw_gid, 50);

  // Another uid gets a made-up entry; root stays root.
  CHECK_EQ(getpwuid_r(1234, &pw, buffer, sizeof(buffer), &result), 0);
  CHECK_STREQ(pw.pw_name, "uid_1234");
  CHECK_EQ(pw.pw_uid, 1234);
  CHECK_EQ(pw.pw_gid, 1234);
  CHECK_STREQ(getpwuid(0)->pw_name, "root");
  struct group gr;
  struct group *gresult = nullptr;
  CHECK_EQ(getgrgid_r(77, &gr, buffer, sizeof(buffer), &gresult), 0);
  CHECK_STREQ(gr.gr_name, "gid_77");
  CHECK(gr.gr_mem == nullptr);
  CHECK_EQ(getgrgid_r(50, &gr, buffer, sizeof(buffer), &gresult), 0);
  CHECK_STREQ(gr.gr_name, "staff");

  // A name that does not fit the caller's buffer is left null.
  CHECK_EQ(getpwuid_r(1000, &pw, buffer, 5, &result), 0);
  CHECK(pw.pw_name == nullptr);
  CHECK_EQ(getpwuid_r(1000, &pw, buffer, 6, &result), 0);
  CHECK_STREQ(pw.pw_name, "alice");

  // Lookups by name know the current user and root only.
  CHECK_EQ(getpwnam_r("alice", &pw, buffer, sizeof(buffer), &result), 0);
  CHECK(result == &pw);
  CHECK_EQ(pw.pw_uid, 1000);
  CHECK_EQ(getpwnam_r("root", &pw, buffer, sizeof(buffer), &result), 0);
  CHECK_EQ(pw.pw_uid, 0);
  CHECK_EQ(getpwnam_r("stranger", &pw, buffer, sizeof(buffer), &result), 0);
  CHECK(result == nullptr);
  CHECK_EQ(getgrnam_r("staff", &gr, buffer, sizeof(buffer), &gresult), 0);
  CHECK_EQ(gr.gr_gid, 50);
  CHECK_EQ(getgrnam_r("nobody-here", &gr, buffer, sizeof(buffer), &gresult), 0);
  CHECK(gresult == nullptr);

  // Replacing: a new uid without a name gets a made-up name.
  tesk::SetProcessIdentity(nullptr, 2000, nullptr, 50, true);
  CHECK_EQ(getuid(), 2000);
  CHECK_STREQ(getpwuid(2000)->pw_name, "uid_2000");
  CHECK_EQ(getgrgid_r(50, &gr, buffer, sizeof(buffer), &gresult), 0);
  CHECK_STREQ(gr.gr_name, "staff");  // same gid: group unchanged

  CHECK_EQ(setuid(0), -1);
  CHECK_EQ(sysconf(_SC_GETPW_R_SIZE_MAX), 1024);
}

TEST_CASE(GroupListsAreSizedByAFirstCall) {
  tesk::SetProcessIdentity("bob", 3000, "bobs", 300, true);
  gid_t groups[4] = {0, 0, 0, 0};
  struct Row {
    const char *user;
    gid_t group;
    int needed;
    gid_t first, second;
  } rows[] = {
      {"bob", 300, 1, 300, 0},    // the current user's own group
      {"bob", 42, 2, 300, 42},    // current gid, then the given group
      {"carol", 42, 1, 42, 0},    // another user: the given group alone
      {"carol", 300, 1, 300, 0},
  };
  for (const Row &r : rows) {
    int count = 0;
    CHECK_EQ(getgrouplist(r.user, r.group, groups, &count), -1);
    CHECK_EQ(count, r.needed);
    CHECK_EQ(getgrouplist(r.user, r.group, groups, &count), 0);
    CHECK_EQ(groups[0], r.first);
    if (r.needed == 2) CHECK_EQ(groups[1], r.second);
  }
  CHECK_EQ(getgrouplist("bob", 300, groups, nullptr), -1);
  gid_t one = 0;
  CHECK_EQ(getgroups(1, &one), 1);
  CHECK_EQ(one, 300);
}
