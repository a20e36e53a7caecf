// Walks with the caller's choices: stopping at object-store buckets, and
// acting with credentials the caller hands in rather than a user name.
#include <cerrno>

#include "fs/client/thread_user.h"
#include "namespace_fixture.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::SimCaller;
using testcluster::SimFid;

constexpr uint16_t kPathWalkProc = 21;
constexpr uint16_t kReadlinkProc = 17;
constexpr int kAtBucket = 40002;

PlainFid Plain(const SimFid &f) { return PlainFid{f.cid, f.cinum, f.uniq}; }

class WalkBucketTest : public NamespaceTest {
 protected:
  fs::PathWalkPlusRequest LastWalk() {
    const auto requests = board().Requests(28, kPathWalkProc);
    fs::PathWalkPlusRequest request;
    EXPECT_TRUE(!requests.empty() && request.ParseFromString(requests.back().message));
    return request;
  }
};

TEST_F(WalkBucketTest, AWalkAskedToStopThereEndsAtTheBucketWithThePathBelowIt) {
  ASSERT_EQ(MkdirP("/acct"), 0);
  PlainFid acct, bucket;
  ASSERT_EQ(Resolve("/acct", &acct), 0);
  MkdirOptions asBucket;
  asBucket.bucketDir = true;
  ASSERT_EQ(ops_->Mkdir(acct, "bkt", asBucket, &bucket, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(MkdirP("/acct/bkt/obj"), 0);
  ASSERT_EQ(CreateP("/acct/bkt/obj/x"), 0);
  ASSERT_EQ(SymlinkP("/acct", "/to-acct"), 0);

  // Not asked, the server walks through the bucket; the field still goes
  // out, saying so. The answer fills the caches.
  PlainFid x;
  ASSERT_EQ(Resolve("/acct/bkt/obj/x", &x), 0);
  EXPECT_NE(x, bucket);
  EXPECT_TRUE(LastWalk().has_abortats3bucket());
  EXPECT_FALSE(LastWalk().abortats3bucket());

  // Asked, the walk ends at the bucket, whatever the caches hold.
  WalkOptions stop;
  stop.abortAtS3Bucket = true;
  struct Case {
    const char *path;
    const char *trail;
  } cases[] = {
      {"/acct/bkt/obj/x", "/obj/x"},
      {"/acct/bkt", ""},
      {"/to-acct/bkt/obj", "/obj"},  // met after a symbolic link
  };
  for (const Case &c : cases) {
    const size_t walks = Calls(kPathWalkProc);
    PlainFid fid;
    std::string trail = "unset";
    EXPECT_EQ(ops_->LookupfidWith(stop, c.path, &fid, nullptr, true, nullptr, &trail), kAtBucket)
        << c.path;
    EXPECT_EQ(fid, bucket) << c.path;
    EXPECT_EQ(trail, c.trail) << c.path;
    EXPECT_TRUE(LastWalk().has_abortats3bucket() && LastWalk().abortats3bucket()) << c.path;
    // The stop is not remembered either: asking again asks the server.
    EXPECT_EQ(ops_->LookupfidWith(stop, c.path, &fid, nullptr, true, nullptr, &trail), kAtBucket)
        << c.path;
    EXPECT_GT(Calls(kPathWalkProc), walks + 1) << c.path;
  }
  // The path below the bucket is told as every trail path is.
  PlainFid fid;
  std::string trail;
  const std::string log = testing_support::TraceOf({TraceModule::Client}, [&] {
    EXPECT_EQ(ops_->LookupfidWith(stop, "/acct/bkt/obj/x", &fid, nullptr, true, nullptr, &trail),
              kAtBucket);
  });
  EXPECT_NE(log.find("AddTrailPath: trailpath /obj/x"), std::string::npos) << log;

}

// A client whose ticket user is alice (uid 1234), on a secure cluster.
class WalkCredentialsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartLibrary(); }
  void Open(bool canImpersonate) {
    cluster_ = StartCluster(canImpersonate ? "walk.creds.imp" : "walk.creds.plain", true,
                            {{"alice", 1234, {1234}, canImpersonate}});
    int error = 0;
    client_ = OpenDirect(*cluster_, &error);
    ASSERT_NE(client_, nullptr) << error;
    ops_ = std::make_unique<NamespaceClient>(client_, nullptr);
    testcluster::FsNamespace &names = cluster_->fs_namespace();
    const SimFid root{kRootCid, 16, 2};
    const uint32_t open = 0777;
    names.Update(root, &open, nullptr, nullptr, nullptr);
    const SimCaller bob{1001, {1101}};
    SimFid priv, file, link;
    ASSERT_EQ(names.Make(bob, root, "priv", 2, 0750, "", 0, &priv), 0);
    ASSERT_EQ(names.Make(bob, priv, "f", 1, 0640, "", 0, &file), 0);
    ASSERT_EQ(names.Make(bob, priv, "l", 3, 0777, "f", 0, &link), 0);
    file_ = Plain(file);
  }
  void TearDown() override {
    ops_.reset();
    if (client_ != nullptr) DeleteFennClient(client_);
    cluster_.reset();
  }
  size_t Calls(uint16_t procedure) const { return cluster_->switchboard().Count(28, procedure); }
  template <typename Request>
  uint32_t LastUid(uint16_t procedure) {
    const auto requests = cluster_->switchboard().Requests(28, procedure);
    Request request;
    EXPECT_TRUE(!requests.empty() && request.ParseFromString(requests.back().message));
    return request.creds().uid();
  }
  static fs::CredentialsMsg Creds(uint32_t uid, uint32_t gid) {
    fs::CredentialsMsg creds;
    creds.set_uid(uid);
    creds.add_gids(gid);
    creds.set_username("u" + std::to_string(uid));
    return creds;
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
  std::unique_ptr<NamespaceClient> ops_;
  PlainFid file_;
};

TEST_F(WalkCredentialsTest, GivenCredentialsTravelAsTheyAreAndScopeTheCaches) {
  Open(true);
  const fs::CredentialsMsg owner = Creds(1001, 1101), group = Creds(1500, 1101),
                           stranger = Creds(1600, 1600);
  WalkOptions asOwner;
  asOwner.creds = &owner;
  PlainFid fid;
  ASSERT_EQ(ops_->LookupfidWith(asOwner, "/priv/f", &fid, nullptr, true, nullptr, nullptr), 0);
  EXPECT_EQ(fid, file_);
  EXPECT_EQ(LastUid<fs::PathWalkPlusRequest>(kPathWalkProc), 1001u);
  // A link on the way is read with the same credentials.
  ASSERT_EQ(ops_->LookupfidWith(asOwner, "/priv/l", &fid, nullptr, true, nullptr, nullptr), 0);
  EXPECT_EQ(fid, file_);
  EXPECT_EQ(LastUid<fs::ReadlinkRequest>(kReadlinkProc), 1001u);
  // The owner's second walk is answered from the owner's cache.
  const size_t walks = Calls(kPathWalkProc);
  bool fromCache = false;
  ASSERT_EQ(ops_->LookupfidWith(asOwner, "/priv/f", &fid, nullptr, true, nullptr, nullptr,
                                &fromCache),
            0);
  EXPECT_TRUE(fromCache);
  EXPECT_EQ(Calls(kPathWalkProc), walks);
  // Another user's credentials get their own answer from the server: the
  // group grants the search, and no group the refusal.
  WalkOptions asGroup, asStranger;
  asGroup.creds = &group;
  asStranger.creds = &stranger;
  ASSERT_EQ(ops_->LookupfidWith(asGroup, "/priv/f", &fid, nullptr, true, nullptr, nullptr,
                                &fromCache),
            0);
  EXPECT_FALSE(fromCache);
  EXPECT_EQ(LastUid<fs::PathWalkPlusRequest>(kPathWalkProc), 1500u);
  EXPECT_EQ(ops_->LookupfidWith(asStranger, "/priv/f", &fid, nullptr, true, nullptr, nullptr),
            EACCES);
  EXPECT_EQ(Calls(kPathWalkProc), walks + 2);
  // The client's own user was never handed those answers.
  EXPECT_EQ(ops_->Lookupfid("/priv/f", &fid, nullptr, true, nullptr, nullptr), EACCES);
}

TEST_F(WalkCredentialsTest, CredentialsOfAUserTheClientMayNotActForSendNothing) {
  Open(false);
  const fs::CredentialsMsg other = Creds(1001, 1101), self = Creds(1234, 1101);
  WalkOptions asOther, asSelf;
  asOther.creds = &other;
  asSelf.creds = &self;
  PlainFid fid;
  EXPECT_EQ(ops_->LookupfidWith(asOther, "/priv/f", &fid, nullptr, true, nullptr, nullptr),
            EACCES);
  EXPECT_EQ(Calls(kPathWalkProc), 0u);
  // Its own uid with a group of the caller's choosing is the caller's to send.
  ASSERT_EQ(ops_->LookupfidWith(asSelf, "/priv/f", &fid, nullptr, true, nullptr, nullptr), 0);
  EXPECT_EQ(fid, file_);
  EXPECT_EQ(LastUid<fs::PathWalkPlusRequest>(kPathWalkProc), 1234u);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
