// Volume mounts, snapshots and volume links against the simulated file
// servers and location server: what each request carries, what the servers
// then hold, and the names a mount refuses before anything is sent.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "admin/mount_target.h"
#include "admin_fixture.h"
#include "platform/trace.h"
#include "security/cluster_conf_parser.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_admin {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::SimInode;

// Two programs are watched, and a procedure number has a meaning only together with its program: 5
// is the root lookup of the location server, not a call to the file server.
constexpr int32_t kGrix = 2345, kFileServer = 28;
constexpr uint16_t kVolumeRootLookup = 5, kSnapshotRemove = 22;
constexpr uint16_t kSnapVolume = 67, kMount = 85, kUnmount = 86, kLinkAdd = 87, kLinkRemove = 88;

class VolumeAdminTest : public AdminTest {
 protected:
  static fs::FidMsg RootDir() {
    fs::FidMsg fid;
    fid.set_cid(kRootCid);
    fid.set_cinum(16);
    fid.set_uniq(2);
    return fid;
  }
  // An absent request is recorded as a failure, and an empty message is returned so that the
  // caller can go on. The program defaults to the file server, which receives the mount, snapshot
  // and link requests checked here.
  template <typename Message>
  static Message LastSent(uint16_t procedure, int32_t program = kFileServer) {
    Message sent;
    const auto requests = board().Requests(program, procedure);
    EXPECT_FALSE(requests.empty());
    if (!requests.empty()) {
      EXPECT_TRUE(sent.ParseFromString(requests.back().message));
    }
    return sent;
  }
  static std::string VolumeNameOf(int32_t volumeId) {
    // The text belongs to the caller and must be freed, so it is copied first. A null result
    // becomes "(null)", which the tests compare with for a volume that has no name yet; free
    // accepts the null.
    char *text = GetVolumeName(client_, static_cast<uint32_t>(volumeId), false);
    std::string copy = text != nullptr ? text : "(null)";
    std::free(text);
    return copy;
  }
  // The entry `name` of the root directory in the servers' namespace.
  static bool Entry(const std::string &name, SimInode *inode) {
    SimFid fid;
    // Asks the simulated namespace and not the client, so that an entry the client still has
    // cached can't hide what the servers did.
    return names().Lookup(SimFid{kRootCid, 16, 2}, name, &fid) && names().Get(fid, inode);
  }
  static int RootLookups() { return static_cast<int>(board().Count(kGrix, kVolumeRootLookup)); }
};

TEST_F(VolumeAdminTest, MountMakesTheVolumeReachableAndUnmountForgetsIt) {
  constexpr int32_t kMountable = 9;
  // The volume exists on the location server from here on but has no mount yet. The container, one
  // below the last volume's, is what the root lookups must report later.
  cluster().grix().AddVolume({"vol.nine", kMountable, kLastVolumeCid - 1, false, false});
  const testcluster::User user = testcluster::ProcessUser();
  EXPECT_EQ(VolumeNameOf(kMountable), "(null)") << "not mounted yet";

  ASSERT_EQ(MountVolume(client_, RootDir(), "nine", "/nine", "vol.nine", nullptr, 0750), 0);
  const auto sent = LastSent<fs::VolMountRequest>(kMount);
  EXPECT_EQ(sent.parent().cid(), kRootCid);
  EXPECT_EQ(sent.name(), "nine");
  EXPECT_EQ(sent.volname(), "vol.nine");
  EXPECT_EQ(sent.mountpath(), "/nine");
  EXPECT_TRUE(sent.flag5());
  EXPECT_EQ(sent.sattr().mode(), 0750u);
  EXPECT_EQ(sent.sattr().uid(), user.uid) << "the owner is the caller";
  // The first of the caller's groups becomes the group of the new entry.
  EXPECT_EQ(sent.sattr().gid(), user.gids.front());
  EXPECT_EQ(sent.creds().uid(), user.uid);
  SimInode entry;
  ASSERT_TRUE(Entry("nine", &entry));
  EXPECT_EQ(entry.type, 4u);
  EXPECT_EQ(entry.target, "vol.nine");
  EXPECT_EQ(VolumeNameOf(kMountable), "vol.nine");
  // Another entry name and path don't help: the volume itself is already mounted, and 16 is the
  // status for busy.
  EXPECT_EQ(MountVolume(client_, RootDir(), "nine.again", "/nine.again", "vol.nine", nullptr,
                        0750),
            16)
      << "a mounted volume is busy";

  // The location cache learns the volume's root container once.
  fs::FidMsg volumeRoot;
  // The 8 is the length of "vol.nine", which is passed along with the text.
  ASSERT_EQ(GetVolumeRootFidAndAttr(client_, "vol.nine", 8, nullptr, &volumeRoot, nullptr,
                                    RootDir()),
            0);
  EXPECT_EQ(volumeRoot.cid(), kLastVolumeCid - 1);
  // The number of lookups so far depends on what ran before, so later checks compare with this
  // value and not with a fixed number.
  const int looked = RootLookups();
  ASSERT_EQ(GetVolumeRootFidAndAttr(client_, "vol.nine", 8, nullptr, &volumeRoot, nullptr,
                                    RootDir()),
            0);
  EXPECT_EQ(RootLookups(), looked) << "answered from the volume-name table";

  // A refused unmount leaves the table alone.
  board().Script(kFileServer, kUnmount, {Outcome::Status(13)});
  // Only one answer is scripted, so this unmount gets the 13 and the next one reaches the real
  // handling of the simulated server.
  EXPECT_EQ(UnmountVolume(client_, RootDir(), "nine", "vol.nine", nullptr), 13);
  ASSERT_EQ(GetVolumeRootFidAndAttr(client_, "vol.nine", 8, nullptr, &volumeRoot, nullptr,
                                    RootDir()),
            0);
  EXPECT_EQ(RootLookups(), looked);

  ASSERT_EQ(UnmountVolume(client_, RootDir(), "nine", "vol.nine", nullptr), 0);
  EXPECT_EQ(LastSent<fs::VolUnmountRequest>(kUnmount).name(), "nine");
  // A successful unmount takes effect in three places: the entry leaves the root directory, the id
  // no longer has a name, and the client drops its entry in the volume-name table.
  EXPECT_FALSE(Entry("nine", &entry));
  EXPECT_EQ(VolumeNameOf(kMountable), "(null)");
  // Unmounting doesn't delete the volume, so the location server can still name its root. The
  // client has to ask again, because the old answer was dropped with the mount.
  ASSERT_EQ(GetVolumeRootFidAndAttr(client_, "vol.nine", 8, nullptr, &volumeRoot, nullptr,
                                    RootDir()),
            0);
  EXPECT_EQ(RootLookups(), looked + 1) << "the volume is asked for afresh";
  EXPECT_EQ(UnmountVolume(client_, RootDir(), "nine", "vol.nine", nullptr), 2);
}

TEST_F(VolumeAdminTest, MountRefusesNamesThatWouldLeaveTheirPlace) {
  struct Case {
    const char *volume;
    const char *path;
    const char *entry;
  };
  // The volume name must be neither empty nor "." and must not hold "..", a slash, a blank or a
  // semicolon, nor begin with a hyphen. The path must be absolute, without empty, "." or ".."
  // parts, and its last part must be the entry name. So "/y" with entry "x" fails, and "/a/.."
  // fails although its last part does match.
  const Case refused[] = {
      {"../etc", "/x", "x"},        {"a/b", "/x", "x"},         {"-rf", "/x", "x"},
      {"a b", "/x", "x"},           {"", "/x", "x"},            {"x..y", "/x", "x"},
      {".", "/x", "x"},             {"vol;rm", "/x", "x"},      {"vol.ok", "/a/../x", "x"},
      {"vol.ok", "x", "x"},         {"vol.ok", "/a//x", "x"},   {"vol.ok", "/x/", "x"},
      {"vol.ok", "/y", "x"},        {"vol.ok", "/a/..", ".."},  {"vol.ok", "/a/x\n", "x\n"},
      {"vol.ok", "/a/./x", "x"},    {"vol.ok", "", ""},
  };
  for (const Case &c : refused) {
    EXPECT_EQ(MountVolume(client_, RootDir(), c.entry, c.path, c.volume, nullptr, 0755), 22)
        << c.volume << " at " << c.path;
  }
  // Without this check a 22 from the server would look the same as a refusal in the client.
  EXPECT_EQ(board().Count(kFileServer, kMount), 0u) << "nothing was sent";
  // Names and paths the object store and the cluster use pass.
  EXPECT_TRUE(IsSafeVolumeName("tesk.s3.internal.objectstore.account.7"));
  // Underscores and hyphens are allowed inside a name; only a leading hyphen, as in "-rf" above,
  // is refused.
  EXPECT_TRUE(IsSafeVolumeName("users_bob-2"));
  // The last part of the path, "7", is the entry name. A target that passes gives 0, and one that
  // doesn't makes the mount return 22.
  EXPECT_EQ(CheckMountTarget("/var/objstore/domains/d1/accounts/7", "7"), 0);
  EXPECT_EQ(CheckMountTarget("/down", "down"), 0);
}

// Trace lines of the Client module written while `fn` runs.
std::string ClientTraceOf(const std::function<void()> &fn) {
  return testing_support::TraceOf({TraceModule::Client}, fn);
}

TEST_F(VolumeAdminTest, NothingIsSentWhenTheCallersCredentialsCannotBeFilled) {
  // A refused identity is no failed mount or unmount: no failure line.
  const std::string lines = ClientTraceOf([&] {
    // The user name can't be turned into credentials, so the call ends with 22 before it builds a
    // request that would run under the wrong identity.
    EXPECT_EQ(MountVolume(client_, RootDir(), "n", "/n", "vol.seven", "no.such.user.here", 0755),
              22);
    EXPECT_EQ(UnmountVolume(client_, RootDir(), "n", "vol.seven", "no.such.user.here"), 22);
  });
  EXPECT_EQ(lines.find("Volume mount failed for volume vol.seven"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("could not unmount volume DirEntry n,"), std::string::npos) << lines;
  // The test asks only for some failure here and doesn't fix the status.
  EXPECT_NE(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "n", false, 0,
                               "no.such.user.here", 0),
            0);
  // Counts can't be negative, so a sum of 0 means that none of the three calls sent a request.
  EXPECT_EQ(board().Count(kFileServer, kMount) + board().Count(kFileServer, kUnmount) +
                board().Count(kFileServer, kSnapVolume),
            0u);
}

TEST_F(VolumeAdminTest, SnapshotRequestCarriesTheVerifierAndShowsInTheList) {
  ConnectToServers();
  SleepRecorder clock;
  ASSERT_EQ(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "daily.1", false,
                               0, nullptr, 0x40),
            0);
  const auto sent = LastSent<fs::SnapVolumeV2Request>(kSnapVolume);
  EXPECT_EQ(sent.snapshotname(), "daily.1");
  EXPECT_EQ(sent.num2(), static_cast<uint32_t>(kVolume));
  EXPECT_EQ(sent.cid(), kFirstVolumeCid);
  EXPECT_FALSE(sent.flag4());
  // The argument 0 stands for no number, and the request then has no such field. A server can thus
  // tell an absent number from one that was set, such as the -5 further down.
  EXPECT_FALSE(sent.has_num5()) << "a number of 0 is left out";
  EXPECT_FALSE(sent.has_flag10()) << "sent only with the flag";
  EXPECT_EQ(sent.creds().capabilities().capabilitymask(), 0x40u);
  // Seconds shifted left by 31, plus the microseconds in hundreds.
  EXPECT_EQ(sent.verifier(), (uint64_t{1'700'000'000} << 31) + 123456 / 100);

  testcluster::SimSnapshot made;
  ASSERT_TRUE(cluster().snapshots().Find(kVolume, "daily.1", &made));
  // The call returns success only once the snapshot is finished, not when its creation has merely
  // begun.
  EXPECT_FALSE(made.inProgress);
  fs::SnapshotList list;
  ASSERT_EQ(GetSnapshotList(client_, kFirstVolumeCid, &list), 0);
  bool listed = false;
  // The list is searched by container id, and the position isn't checked, because snapshots from
  // elsewhere may be listed too.
  for (const fs::SnapCidInfo &entry : list.snapcids()) listed = listed || entry.cid() == made.cid;
  EXPECT_TRUE(listed);

  ASSERT_EQ(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "daily.2", true,
                               -5, nullptr, 0),
            0);
  const auto flagged = LastSent<fs::SnapVolumeV2Request>(kSnapVolume);
  EXPECT_TRUE(flagged.flag4());
  ASSERT_TRUE(flagged.has_flag10());
  EXPECT_FALSE(flagged.flag10()) << "the flag sends field 10 as false";
  EXPECT_EQ(flagged.num5(), -5) << "the number is sign-extended";
}

TEST_F(VolumeAdminTest, AnExistingSnapshotIsThisCallsOwnOnlyByItsVerifier) {
  ConnectToServers();
  SleepRecorder clock;
  // A request that reached the server twice: the answer to the repeat says
  // "exists" with this call's verifier, and the call has succeeded.
  cluster().snapshots().RepeatNextCreates(1);
  EXPECT_EQ(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "twice", false, 0,
                               nullptr, 0),
            0);
  // The client saw "exists" but sent no second create: the matching verifier was enough to count
  // the snapshot as its own.
  EXPECT_EQ(board().Count(kFileServer, kSnapVolume), 1u);

  // Someone else's snapshot of that name.
  const testcluster::SimSnapshot other =
      cluster().snapshots().Add(kVolume, "taken", 12345, false);
  // The location server is told of the snapshot too, so that a mistaken removal would have
  // something to remove. Its verifier, 12345, can't match one that the client makes from the
  // clock.
  cluster().grix().AddSnapshot(other.id);
  // An "exists" is settled by its own line, never by the failure line.
  const std::string failureLine = "Snapshot create failed for Volume vol.seven";
  std::string lines = ClientTraceOf([&] {
    EXPECT_EQ(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "taken", false,
                                 0, nullptr, 0),
              17);
  });
  EXPECT_NE(lines.find("createSnapshot volume vol.seven snapshot taken : failed with EEXIST, and "
                       "verifier mismatches"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find(failureLine), std::string::npos) << lines;
  // With a foreign verifier the client must leave the snapshot alone, or it would delete someone
  // else's data.
  EXPECT_EQ(board().Count(kGrix, kSnapshotRemove), 0u) << "never removed";

  // Stalled creations of this call's own are removed and made again, the
  // waits growing by 4 s.
  board().Reset();
  // The first two creations stay in progress and the third completes, which gives three creates
  // and two removals.
  cluster().snapshots().StallNextCreates(2);
  ASSERT_EQ(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "stalled", false,
                               0, nullptr, 0),
            0);
  const auto tries = board().Requests(kFileServer, kSnapVolume);
  ASSERT_EQ(tries.size(), 3u);
  fs::SnapVolumeV2Request first, last;
  ASSERT_TRUE(first.ParseFromString(tries.front().message));
  ASSERT_TRUE(last.ParseFromString(tries.back().message));
  // The verifier is made once, before the first try. A fresh one for each try would make the call
  // take its own stalled snapshot for a foreign one and fail with 17.
  EXPECT_EQ(first.verifier(), last.verifier()) << "one verifier for the whole call";
  EXPECT_EQ(board().Count(kGrix, kSnapshotRemove), 2u);
  // The first wait is 4 s and the second 4 + 4 = 8 s. The recorder has run since the start of the
  // test, so the two earlier cases went by without any wait.
  EXPECT_EQ(clock.SleepsMs(), (std::vector<int64_t>{4000, 8000}));
  testcluster::SimSnapshot made;
  ASSERT_TRUE(cluster().snapshots().Find(kVolume, "stalled", &made));
  EXPECT_FALSE(made.inProgress);
  // The finished snapshot is known to the location server as well; the removals took away only the
  // stalled ones.
  EXPECT_TRUE(cluster().grix().HasSnapshot(made.id));

  // The removal of the stalled one is refused: the call gives up with 17.
  board().Reset();
  cluster().snapshots().StallNextCreates(1);
  // The refused removal leaves the half-made snapshot in the way. The caller gets the 17 of the
  // create, and the 13 of the removal shows up only in the trace line.
  board().Script(kGrix, kSnapshotRemove, {Outcome::Status(13)});
  lines = ClientTraceOf([&] {
    EXPECT_EQ(CreateSnapshotLite(client_, "vol.seven", kVolume, kFirstVolumeCid, "stuck", false,
                                 0, nullptr, 0),
              17);
  });
  EXPECT_NE(lines.find("createSnapshot volume vol.seven snapshot stuck : failed with EEXIST, and "
                       "deletion of incomplete snapshot failed 13"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find(failureLine), std::string::npos) << lines;
  // While the old snapshot stands, another create could only answer "exists" again, so none is
  // sent.
  EXPECT_EQ(board().Count(kFileServer, kSnapVolume), 1u);
  lines = ClientTraceOf([&] {
    EXPECT_EQ(CreateSnapshotLite(client_, "vol.none", 424242, kFirstVolumeCid, "x", false, 0,
                                 nullptr, 0),
              2)
        << "a volume the server does not know";
  });
  // An error other than "exists" does get the general failure line, which gives the volume, the
  // snapshot and the status.
  EXPECT_NE(lines.find("Snapshot create failed for Volume vol.none, snapshot x, error 2"),
            std::string::npos)
      << lines;
}

TEST_F(VolumeAdminTest, VolumeLinksAreMadeAsWritableOrMirrorAndRemoved) {
  const testcluster::User user = testcluster::ProcessUser();
  // The first of the two switches picks the link type, writable or mirror. The second ends up in
  // flag4 of the link attributes, not in flag4 of the request.
  ASSERT_EQ(createVolLink(client_, "vol.seven", RootDir(), "to.seven", true, true), 0);
  const auto sent = LastSent<fs::VolLinkAddRequest>(kLinkAdd);
  EXPECT_EQ(sent.name(), "to.seven");
  EXPECT_EQ(sent.volname(), "vol.seven");
  EXPECT_TRUE(sent.flag4());
  // The caller passes no mode; 0666 comes from the call itself, and the owner from the caller's
  // identity.
  EXPECT_EQ(sent.sattr().mode(), 0666u);
  EXPECT_EQ(sent.sattr().uid(), user.uid);
  EXPECT_EQ(sent.sattr().vollinkattr().type(), fs::VolLinkAttrTypeWritable);
  EXPECT_TRUE(sent.sattr().vollinkattr().flag4());
  SimInode entry;
  ASSERT_TRUE(Entry("to.seven", &entry));
  EXPECT_EQ(entry.type, 4u);
  EXPECT_EQ(entry.target, "vol.seven");
  EXPECT_EQ(entry.mode, 0666u);

  ASSERT_EQ(createVolLink(client_, "vol.seven", RootDir(), "to.seven.m", false, false), 0);
  // The type is sent for a mirror link too, so the server never has to fall back on a default.
  const auto mirror = LastSent<fs::VolLinkAddRequest>(kLinkAdd);
  EXPECT_EQ(mirror.sattr().vollinkattr().type(), fs::VolLinkAttrTypeMirror)
      << "never the default type";
  EXPECT_FALSE(mirror.sattr().vollinkattr().flag4());
  EXPECT_EQ(createVolLink(client_, "vol.seven", RootDir(), "to.seven", true, false), 17);
  // The server has to know the target volume: an unknown one gives 2, whereas an entry name
  // already taken gives 17.
  EXPECT_EQ(createVolLink(client_, "vol.none", RootDir(), "to.none", true, false), 2);

  ASSERT_EQ(deleteVolLink(client_, RootDir(), "to.seven"), 0);
  EXPECT_EQ(LastSent<fs::VolLinkRemoveRequest>(kLinkRemove).name(), "to.seven");
  EXPECT_TRUE(LastSent<fs::VolLinkRemoveRequest>(kLinkRemove).has_creds());
  EXPECT_FALSE(Entry("to.seven", &entry));
  // The entry is gone after the first removal, so the repeat finds nothing and reports 2.
  EXPECT_EQ(deleteVolLink(client_, RootDir(), "to.seven"), 2);
  ASSERT_EQ(deleteVolLink(client_, RootDir(), "to.seven.m"), 0);
  const testcluster::SimCaller caller{user.uid, user.gids};
  SimFid plain;
  names().Unlink(caller, SimFid{kRootCid, 16, 2}, "plain.file");
  // Makes a plain file straight in the servers' namespace, after clearing the name in case it was
  // left there. Type 1 is an ordinary file, while the links above show type 4.
  ASSERT_EQ(names().Make(caller, SimFid{kRootCid, 16, 2}, "plain.file", 1, 0644, "", 0, &plain),
            0);
  EXPECT_EQ(deleteVolLink(client_, RootDir(), "plain.file"), 22) << "not a volume link";
  // The refusal must come without a side effect: the file still exists after the failed call.
  EXPECT_TRUE(names().Get(plain, &entry));
}

// A client opened with the cache-off switch asks the location server for
// its root volume every time; one without it keeps the answer of its start.
TEST_F(AdminTest, ACacheOffClientLooksItsRootVolumeUpEveryTime) {
  fs::ClusterConfParser parser(cluster().folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = parser.FindEntry("admin.sim");
  ASSERT_NE(entry, nullptr);
  for (bool cacheOff : {false, true}) {
    SCOPED_TRACE(cacheOff);
    int error = -1;
    // Each round opens a client of its own, because the switch is given when the client is made.
    // The fixture's shared client stays out of this.
    FennClient *client =
        NewFennClient("admin.sim", entry, 0, nullptr, cacheOff, nullptr, &error, 1, false);
    ASSERT_NE(client, nullptr) << error;
    // Opening a client may already ask for the root volume, so the board is cleared after that and
    // only the two calls below are counted.
    board().Reset();
    EXPECT_EQ(client->GetRootCid(), kRootCid);
    EXPECT_EQ(client->GetRootCid(), kRootCid);
    // 2345 and 5 are the location server and its root lookup. With the cache off, two calls make
    // two requests; with it on, both are answered from what the client learned at its start.
    EXPECT_EQ(board().Count(2345, 5), cacheOff ? 2u : 0u);
    DeleteFennClient(client);
  }
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
