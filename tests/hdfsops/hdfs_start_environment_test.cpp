// Environment variables the library reads once, at its start, as a user's
// program sets them before the first connect: how long container
// locations stay valid, and the daemon mark of every request.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "fileserver.pb.h"
#include "hdfs_fixture.h"
#include "platform/clock.h"
#include "support/own_process.h"

namespace tesk {
namespace testing_hdfs {
namespace {

// Each case sets a variable first and then connects inside InOwnProcess, because a process that
// has already started the library would not read the new value. The effect is observed from the
// server side: the simulated cluster's switchboard supplies the count of location look-ups or the
// bytes of the request sent.
constexpr int kGrixProgram = 2345;
constexpr uint16_t kContainerLookupProc = 4;
constexpr uint16_t kContainerRootLookupProc = 5;
constexpr int64_t kSecond = 1'000'000'000;

// Sets `name` for the cases' processes and removes it again.
class ScopedVariable {
 public:
  // The name is kept as a pointer, not copied, so it must outlive the object; the literals used
  // here do. A null value removes the variable, so a setting inherited from outside cannot affect
  // the unset case.
  ScopedVariable(const char *name, const char *value) : name_(name) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char *name_;
};

TEST(HdfsStartEnvironmentTest, ContainerLocationsExpireAfterTheSecondsOfTheEnvironment) {
  ScopedVariable expiry("TESK_CIDCACHE_EXPIRE_SECS", "100");
  testing::InOwnProcess([] {
    ManualClock clock;
    // Installed before the connect, so that locations learned from then on are timed by the manual
    // clock.
    ScopedClockOverride use(clock);
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr) << errno;
    ASSERT_EQ(hdfsCreateDirectory(fs, "/expiry"), 0) << errno;
    testcluster::Switchboard &board = SimCluster().switchboard();
    // Both procedures are counted, since a location may be asked for through either one.
    const auto lookups = [&board] {
      return board.Count(kGrixProgram, kContainerLookupProc) +
             board.Count(kGrixProgram, kContainerRootLookupProc);
    };
    const auto lookupsAfter = [&](int64_t seconds) {
      // Time moves before the count is taken, so the difference covers only the path query that
      // follows.
      clock.Advance(seconds * kSecond);
      const size_t before = lookups();
      hdfsFileInfo *info = hdfsGetPathInfo(fs, "/expiry");
      EXPECT_NE(info, nullptr) << errno;
      if (info != nullptr) hdfsFreeFileInfo(info, 1);
      return lookups() - before;
    };
    EXPECT_EQ(lookupsAfter(0), 0u) << "the root container's location is known";
    EXPECT_EQ(lookupsAfter(99), 0u) << "not yet expired";
    // The clock now stands at 0 + 99 + 2 = 101 s. The query at 99 s must not have renewed the
    // entry, or it would be 2 s old here and no look-up would follow.
    EXPECT_GE(lookupsAfter(2), 1u) << "expired after 100 s, not after 43,200";
    EXPECT_EQ(hdfsDelete(fs, "/expiry", 1), 0) << errno;
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
}

TEST(HdfsStartEnvironmentTest, ADaemonMarksTheCredentialsOfItsRequests) {
  // The value has to match exactly: a different case or an extra character leaves the requests
  // unmarked.
  const struct Case {
    const char *value;  // of TESK_DAEMON; null: unset
    bool marked;
  } cases[] = {{"wardle", true}, {"Wardle", false}, {"wardle2", false}, {nullptr, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedVariable daemon("TESK_DAEMON", c.value);
    const bool marked = c.marked;
    testing::InOwnProcess([marked] {
      hdfsFS fs = hdfsConnect("default", 0);
      ASSERT_NE(fs, nullptr) << errno;
      testcluster::Switchboard &board = SimCluster().switchboard();
      board.Reset();
      ASSERT_EQ(hdfsCreateDirectory(fs, "/daemon"), 0) << errno;
      const auto sent = board.Requests(28, fs::MkdirSUProc);
      ASSERT_EQ(sent.size(), 1u);
      fs::MkdirRequest request;
      ASSERT_TRUE(request.ParseFromString(sent[0].message));
      // Presence is checked as well as value, because an absent field also reads as false; an
      // unmarked request must not carry the field at all.
      EXPECT_EQ(request.creds().has_credflagb(), marked);
      EXPECT_EQ(request.creds().credflagb(), marked);
      hdfsFileInfo *info = hdfsGetPathInfo(fs, "/daemon");
      ASSERT_NE(info, nullptr) << errno;
      EXPECT_EQ(info->mKind, kObjectKindDirectory);
      hdfsFreeFileInfo(info, 1);
      EXPECT_EQ(hdfsDelete(fs, "/daemon", 1), 0) << errno;
      EXPECT_EQ(hdfsDisconnect(fs), 0);
    });
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
