// The one loop of the administrative file-server requests, driven through
// every operation that uses it: how many tries a soft and a hard-mounted
// client make, which answers end a call at once, the back-offs taken on
// the library's clock, and the error the caller finally gets.
#include <functional>
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "admin_fixture.h"
#include "fs/inode/file_attr.h"

namespace tesk {
namespace testing_admin {
namespace {

using testcluster::Outcome;

constexpr int32_t kFileServer = 28;

// One operation under test, with the procedure number its requests carry. The number is what the
// board scripts and counts by, so it must match what run really sends; two operations may share
// one, as both scans do with 35.
struct Caller {
  const char *name;
  uint16_t procedure;
  std::function<int()> run;
  // The last outcome of a call that succeeds: a bare status 0 changes
  // nothing on the server; the snapshot list needs a real last page.
  Outcome success = Outcome::Status(0);
};

fs::FidMsg Root() {
  fs::FidMsg fid;
  fid.set_cid(kRootCid);
  fid.set_cinum(16);
  fid.set_uniq(2);
  return fid;
}

fs::KvStoreKey Key() {
  fs::KvStoreKey key;
  key.set_keytype(fs::UintKey);
  key.set_uintkey(7);
  return key;
}

// The lambdas capture by value, so the client pointer and the root fid stay valid after this
// function returns. Replies and lists are locals inside each lambda, so every run starts with
// empty output and nothing carries over from the row before.
std::vector<Caller> EveryCaller(FennClient *client) {
  const fs::FidMsg root = Root();
  return {
      {"mount", 85,
       [=] { return MountVolume(client, root, "m", "/m", "vol.down", nullptr, 0755); }},
      {"unmount", 86, [=] { return UnmountVolume(client, root, "m", "vol.down", nullptr); }},
      {"snapshot", 67,
       [=] {
         return CreateSnapshotLite(client, "vol.seven", kVolume, kFirstVolumeCid, "s", false, 0,
                                   nullptr, 0);
       }},
      {"link", 87, [=] { return createVolLink(client, "vol.seven", root, "l", true, false); }},
      {"unlink", 88, [=] { return deleteVolLink(client, root, "l"); }},
      {"getxattr", 149, [=] { return GetXAttr(client, root, "user.a", nullptr); }},
      {"setxattr", 148, [=] { return SetXAttr(client, root, "user.a", "v", nullptr); }},
      {"listxattr", 150, [=] { return ListXAttr(client, root, nullptr); }},
      {"removexattr", 151, [=] { return RemoveXAttr(client, root, "user.a"); }},
      {"createkv", 32,
       [=] {
         FileAttr attr;
         attr.mode = 0644;
         fs::FidMsg child;
         return CreateKvstore(client, root, "kv", attr, &child);
       }},
      {"lookupkv", 34,
       [=] {
         fs::KvstoreLookupResponse reply;
         return LookupKV(client, root, Key(), &reply);
       }},
      {"scanbatch", 35,
       [=] {
         fs::KvstoreScanResponse reply;
         return ScanKVBatch(client, root, Key(), nullptr, &reply);
       }},
      {"scan", 35,
       [=] {
         fs::KvList list;
         return ScanKV(client, root, "kv", nullptr, nullptr, 0, false, &list);
       }},
      {"multiop", 33,
       [=] {
         fs::KvStoreMultiopRequest request;
         fs::KvStoreMultiopResponse reply;
         return KvMultiop(client, root, &request, &reply);
       }},
      {"audit", 402,
       [=] {
         fs::ExternalAuditRequest request;
         return ExternalAudit(client, root, &request);
       }},
      {"containersize", 64,
       [=] {
         uint64_t size = 0;
         return GetNameContainerSize(client, root, &size);
       }},
      {"snapshotlist", 201,
       [=] {
         fs::SnapshotList list;
         return GetSnapshotList(client, kRootCid, &list);
       },
       Outcome::Answer()},
  };
}

// What one scripted run of a call gives: its result, the requests the
// server saw and the back-offs slept.
struct Row {
  const char *what;
  bool hard;
  std::vector<Outcome> script;  // then the standing outcome
  // When set, the script may be empty: the standing outcome answers each try, so only the client's
  // own limit can end the call.
  bool standingRetry;           // 119 for every further try
  bool endsWithSuccess;
  int result;
  size_t sends;
  std::vector<int64_t> sleepsMs;
};

// Runs each operation against each row, 17 operations by 7 rows. Since the expected result, sends
// and sleeps belong to the row and not to the operation, an operation with a retry policy of its
// own would fail here.
TEST_F(AdminTest, EveryAdministrativeCallRunsTheOneLoop) {
  // This must come before any SleepRecorder exists, because the rows expect only the back-offs of
  // the loop itself in the recorded sleeps.
  ConnectToServers();
  const Outcome retry = Outcome::Status(119);
  // A soft client answered 119 each time sends 3 requests with a sleep between them, hence two
  // sleeps and none after the last try, and returns 11 instead of 119. The hard client takes five
  // 119s and then a success: 6 sends, with waits growing by 1000 ms each time. Status 40 is
  // repeated without any sleep and outside the limit of 3, so even a soft client sends 5 times
  // before 40 is returned.
  const std::vector<Row> rows = {
      {"soft client gives up after 3 tries", false, {}, true, false, 11, 3, {1000, 1000}},
      {"soft client, one retry", false, {retry}, false, true, 0, 2, {1000}},
      {"hard client goes past 3 tries, backing off longer each time",
       true, {retry, retry, retry, retry, retry}, false, true, 0, 6,
       {1000, 2000, 3000, 4000, 5000}},
      {"127 ends the call at once", true, {Outcome::Status(127)}, false, false, 127, 1, {}},
      {"20020 ends the call at once", true, {Outcome::Status(20020)}, false, false, 20020, 1, {}},
      {"40 ends the call once its retries without a count are used", false,
       {Outcome::Status(40), Outcome::Status(40), Outcome::Status(40), Outcome::Status(40),
        Outcome::Status(40)},
       false, false, 40, 5, {}},
      {"any other status is the final error", true, {Outcome::Status(13)}, false, false, 13, 1,
       {}},
  };
  for (const Caller &caller : EveryCaller(client_)) {
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(caller.name) + ": " + row.what);
      // Clears the counts and any standing outcome of the previous row; the send count checked
      // below is absolute, not a difference.
      board().Reset();
      ScopedHardMount mount(client_, row.hard);
      // A copy, because the success to append differs between operations while the row is shared
      // by all of them.
      std::vector<Outcome> script = row.script;
      if (row.endsWithSuccess) script.push_back(caller.success);
      board().Script(kFileServer, caller.procedure, script);
      if (row.standingRetry) board().SetStanding(kFileServer, caller.procedure, retry);
      // Made anew for each row, so it holds the sleeps of this run alone. It records only the
      // thread that made it, so the check also requires the back-off to happen on the calling
      // thread.
      SleepRecorder clock;
      EXPECT_EQ(caller.run(), row.result);
      EXPECT_EQ(board().Count(kFileServer, caller.procedure), row.sends);
      EXPECT_EQ(clock.SleepsMs(), row.sleepsMs);
    }
  }
  board().Reset();
}

// Container 999999 was never added to the location model, so no file server can be found for it.
// The failure must come from that lookup: the count of mount requests has to be the same before
// and after.
TEST_F(AdminTest, NoServerForTheContainerEndsTheCallWithoutASend) {
  constexpr uint32_t kUnknownCid = 999999;
  ConnectToServers();
  ScopedHardMount soft(client_, false);
  SleepRecorder clock;  // the location server's answers are retried first
  fs::FidMsg nowhere;
  nowhere.set_cid(kUnknownCid);
  nowhere.set_cinum(16);
  nowhere.set_uniq(2);
  const size_t before = board().Count(kFileServer, 85);
  EXPECT_NE(MountVolume(client_, nowhere, "m", "/m", "vol.down", nullptr, 0755), 0);
  EXPECT_EQ(board().Count(kFileServer, 85), before);
  fs::KvList list;
  // Only the sign is checked here. The same failure that the mount above returns as some nonzero
  // value must come out of a scan below zero.
  EXPECT_LT(ScanKV(client_, nowhere, "kv", nullptr, nullptr, 0, false, &list), 0)
      << "a scan gives the binding's error negated";
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
