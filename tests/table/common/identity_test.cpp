// Caller identity: user and group names against the system's own answer
// (getent), the 30-second freshness of the name tables on the library
// clock, placeholders replaced by a ticket's user and a conflicting ticket
// user refused without ending the process, the credentials a user would
// send written back into its identity object, and the process identity
// that the first configured user and group set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "fs/cache/id_name_tables.h"
#include "fs/client/library_startup.h"
#include "platform/clock.h"
#include "platform/process_identity.h"
#include "table/c/c_user_info.h"
#include "table/common/api_common_user.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

// An id nobody on a test machine is.
constexpr uint32_t kNobodyUid = 3999999111u;
constexpr int64_t kSecond = 1'000'000'000;

// The first field of `getent <database> <id>`, or "" when it knows none.
std::string Getent(const char *database, uint32_t id) {
  const std::string command = std::string("getent ") + database + " " + std::to_string(id);
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  if (!read) return "";
  const std::string text(line);
  return text.substr(0, text.find(':'));
}

class IdTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library's start makes the trace the conflict is written to.
    ASSERT_EQ(JavaInit(nullptr, nullptr, 1), 0);
    ApiCommonClearIdTables();
  }
  void TearDown() override { ApiCommonClearIdTables(); }
};

TEST_F(IdTablesTest, NamesAreTheSystemsAndUnknownIdsTheirNumbers) {
  for (uint32_t uid : {0u, static_cast<uint32_t>(geteuid())}) {
    const std::string expected = Getent("passwd", uid);
    EXPECT_EQ(GetUserName(uid), expected.empty() ? std::to_string(uid) : expected) << uid;
  }
  for (uint32_t gid : {0u, static_cast<uint32_t>(getegid())}) {
    const std::string expected = Getent("group", gid);
    EXPECT_EQ(GetGroupName(gid), expected.empty() ? std::to_string(gid) : expected) << gid;
  }
  ASSERT_EQ(Getent("passwd", kNobodyUid), "");
  EXPECT_EQ(GetUserName(kNobodyUid), std::to_string(kNobodyUid));
  // Asked again, the table answers.
  EXPECT_EQ(CachedUserName(kNobodyUid), std::to_string(kNobodyUid));
}

TEST_F(IdTablesTest, EntriesStayFreshThirtySecondsOnTheLibraryClock) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  InsertUidTableEntry(kNobodyUid, "ticketuser", true);
  clock.Advance(29 * kSecond);
  EXPECT_EQ(CachedUserName(kNobodyUid), "ticketuser");
  clock.Advance(kSecond);
  // Stale: gone, and resolved by the system again.
  EXPECT_EQ(CachedUserName(kNobodyUid), std::nullopt);
  EXPECT_EQ(GetUserName(kNobodyUid), std::to_string(kNobodyUid));
}

TEST_F(IdTablesTest, ATicketUserReplacesAPlaceholderButNotAResolvedName) {
  EXPECT_EQ(GetUserName(kNobodyUid), std::to_string(kNobodyUid));
  InsertUidTableEntry(kNobodyUid, "ticketuser", true);
  EXPECT_EQ(CachedUserName(kNobodyUid), "ticketuser");
  // The same name again changes nothing; another one is a conflict that
  // is written and refused, and the process goes on.
  const std::string text = TableTraceOf([] {
    InsertUidTableEntry(kNobodyUid, "ticketuser", true);
    InsertUidTableEntry(kNobodyUid, "intruder", true);
  });
  EXPECT_TRUE(Has(text, "Conflicting entry in uid-table : " + std::to_string(kNobodyUid) +
                            ", intruder, previous name: ticketuser"))
      << text;
  EXPECT_EQ(CachedUserName(kNobodyUid), "ticketuser");
  // A resolved name from the system does not replace the ticket's either.
  CacheUserName(kNobodyUid, "other", true);
  EXPECT_EQ(CachedUserName(kNobodyUid), "ticketuser");
  ApiCommonClearIdTables();
  EXPECT_EQ(CachedUserName(kNobodyUid), std::nullopt);
}

// Run in a process of its own, whose uid table nothing has made yet: what
// the thread-user rule keeps goes nowhere until a name lookup makes it.
TEST(IdTablesDeathTest, TheUidTableIsFilledOnlyOnceItIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failed = 0;
        CacheUserName(kNobodyUid, "early", true);
        if (CachedUserName(kNobodyUid) != std::nullopt) failed |= 1;
        // A lookup of another id makes the table.
        GetUserName(0);
        CacheUserName(kNobodyUid, "later", true);
        if (CachedUserName(kNobodyUid) != "later") failed |= 2;
        _exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// Run in a process of its own: the first identity set stays for the
// process.
TEST(SpoofedUserDeathTest, TheFirstIdentityStaysAndEveryCallAnswersZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failed = 0;
        // Someone the process is not: the configuration names them.
        if (ApiCommonSetSpoofedUser("svc.reader", 4242, "svc.group", 4343) != 0) failed |= 1;
        ProcessIdentity id = GetProcessIdentity();
        if (id.user != "svc.reader" || id.uid != 4242) failed |= 2;
        if (id.group != "svc.group" || id.gid != 4343) failed |= 4;
        if (ApiCommonSetSpoofedUser("other", 7, nullptr, 8) != 0) failed |= 8;
        id = GetProcessIdentity();
        if (id.user != "svc.reader" || id.uid != 4242 || id.gid != 4343) failed |= 16;
        _exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// An identity whose short name the system does not know and whose full
// name it does.
class TwoNameUser : public TeskCUserInfo {
 public:
  TwoNameUser(const char *shortName, std::string fullName)
      : TeskCUserInfo(shortName), full_(std::move(fullName)) {}
  const char *fullUserName() override { return full_.c_str(); }

 private:
  std::string full_;
};

class UserInfoTest : public TableTest {};

TEST_F(UserInfoTest, CredentialsAreWrittenBackIntoTheIdentity) {
  const std::string self = Getent("passwd", static_cast<uint32_t>(geteuid()));
  ASSERT_FALSE(self.empty());
  // Not impersonated: the thread's (here the client's) user.
  TeskCUserInfo plain("whoever");
  ASSERT_EQ(ApiCommonGetUserInfo(client_, &plain), 0);
  EXPECT_EQ(plain.GetUserID(), client_->Identity().uid);
  EXPECT_GT(plain.GetGroupIDCount(), 0);

  // Impersonated: the short name fails, the full one resolves.
  TwoNameUser twoNames("no-such-user-of-this-test", self);
  twoNames.SetImpersonating(true);
  ASSERT_EQ(ApiCommonGetUserInfo(client_, &twoNames), 0);
  EXPECT_EQ(twoNames.GetUserID(), static_cast<uint32_t>(geteuid()));

  // Neither name resolves: the error, the object unchanged.
  TwoNameUser nobody("no-such-user-of-this-test", "nor-this-one");
  nobody.SetImpersonating(true);
  nobody.SetUserID(77);
  EXPECT_EQ(ApiCommonGetUserInfo(client_, &nobody), 22);
  EXPECT_EQ(nobody.GetUserID(), 77u);
  EXPECT_EQ(nobody.GetGroupIDCount(), 0);
}

TEST_F(UserInfoTest, AnIdentityWithoutANameIsRefused) {
  class Nameless : public TeskCUserInfo {
   public:
    Nameless() : TeskCUserInfo("") {}
    const char *userName() override { return nullptr; }
  } nameless;
  EXPECT_EQ(ApiCommonGetUserInfo(client_, &nameless), -1);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
