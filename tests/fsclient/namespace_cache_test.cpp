// The name caches as the namespace operations use them, on the manual
// clock: what a repeated lookup costs, when entries lapse, what removal
// and rename drop, and that one user's lookups never serve another user.
#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "fs/client/thread_user.h"
#include "fscache/manual_time.h"
#include "namespace_fixture.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::SimCaller;
using testcluster::SimFid;

constexpr uint16_t kPathWalkProc = 21;

class NamespaceCacheTest : public NamespaceTest {
 protected:
  SimFid Make(const SimCaller &who, const SimFid &parent, const std::string &name, uint32_t type,
              uint32_t mode) {
    SimFid out;
    EXPECT_EQ(names().Make(who, parent, name, type, mode, "", 0, &out), 0);
    return out;
  }
  SimFid SimRoot() { return SimFid{kRootCid, 16, 2}; }
  static PlainFid Plain(const SimFid &f) { return PlainFid{f.cid, f.cinum, f.uniq}; }
  void ActAs(uint32_t uid) {
    const uint32_t gids[] = {uid + 100};
    SetThreadLocalUserInfo(uid, gids, 1, static_cast<int32_t>(gids[0]), nullptr, 0, 0);
  }
  void TearDown() override {
    RestoreThreadLocalUserInfo(nullptr);
    // The client's monitor sleeps on this clock: keep it moving while the
    // client stops its threads.
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done) {
        time_.AdvanceSeconds(60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    NamespaceTest::TearDown();
    done = true;
    ticker.join();
  }
  ManualTime time_;
};

TEST_F(NamespaceCacheTest, RepeatedLookupsAreAnsweredLocallyUntilTheEntriesLapse) {
  const SimFid c = Make(SimCaller{}, Make(SimCaller{}, Make(SimCaller{}, SimRoot(), "a", 2, 0755),
                                          "b", 2, 0755),
                        "c", 1, 0644);
  PlainFid fid;
  bool fromCache = true;
  ASSERT_EQ(ops_->Lookupfid("/a/b/c", &fid, nullptr, true, nullptr, nullptr, &fromCache), 0);
  EXPECT_FALSE(fromCache);
  EXPECT_EQ(fid, Plain(c));
  EXPECT_EQ(Calls(kPathWalkProc), 1u);
  ASSERT_EQ(ops_->Lookupfid("/a/b/c", &fid, nullptr, true, nullptr, nullptr, &fromCache), 0);
  EXPECT_TRUE(fromCache);
  // Past the path cache's 3 s the dirent cache (5 s) still answers.
  time_.AdvanceSeconds(4);
  ASSERT_EQ(ops_->Lookupfid("/a/b/c", &fid, nullptr, true, nullptr, nullptr, &fromCache), 0);
  EXPECT_TRUE(fromCache);
  EXPECT_EQ(Calls(kPathWalkProc), 1u);
  time_.AdvanceSeconds(2);
  ASSERT_EQ(ops_->Lookupfid("/a/b/c", &fid, nullptr, true, nullptr, nullptr, &fromCache), 0);
  EXPECT_FALSE(fromCache);
  EXPECT_EQ(Calls(kPathWalkProc), 2u);
  // A resolution from a cached parent asks only for the rest.
  ASSERT_EQ(ops_->Lookupfid("/a/b/nope", &fid, nullptr, true, nullptr, nullptr), ENOENT);
  const auto walks = board().Requests(28, kPathWalkProc);
  fs::PathWalkPlusRequest last;
  ASSERT_TRUE(last.ParseFromString(walks.back().message));
  ASSERT_EQ(last.components_size(), 1);
  EXPECT_EQ(last.components(0), "nope");
}

TEST_F(NamespaceCacheTest, RemovalAndRenameDropTheNamesTheyChange) {
  const SimFid d = Make(SimCaller{}, SimRoot(), "d", 2, 0755);
  Make(SimCaller{}, d, "x", 1, 0644);
  Make(SimCaller{}, d, "f", 1, 0644);
  PlainFid fid;
  const PlainFid dir = Plain(d);
  ASSERT_EQ(ops_->Lookupfid("x", &fid, nullptr, true, &dir, nullptr), 0);
  ASSERT_EQ(ops_->Lookupfid("f", &fid, nullptr, true, &dir, nullptr), 0);
  const size_t before = Calls(kPathWalkProc);
  ASSERT_EQ(ops_->Lookupfid("x", &fid, nullptr, true, &dir, nullptr), 0);
  EXPECT_EQ(Calls(kPathWalkProc), before);  // cached
  ASSERT_EQ(ops_->Rename(dir, dir, "x", "y"), 0);
  EXPECT_EQ(ops_->Lookupfid("x", &fid, nullptr, true, &dir, nullptr), ENOENT);
  EXPECT_EQ(ops_->Lookupfid("y", &fid, nullptr, true, &dir, nullptr), 0);
  EXPECT_EQ(ops_->Unlink(dir, "f"), 0);
  EXPECT_EQ(ops_->Lookupfid("f", &fid, nullptr, true, &dir, nullptr), ENOENT);
  // A failed removal drops the name as well.
  ASSERT_EQ(ops_->Lookupfid("y", &fid, nullptr, true, &dir, nullptr), 0);
  const size_t cached = Calls(kPathWalkProc);
  EXPECT_EQ(ops_->Rmdir(dir, "y"), ENOTDIR);
  ASSERT_EQ(ops_->Lookupfid("y", &fid, nullptr, true, &dir, nullptr), 0);
  EXPECT_EQ(Calls(kPathWalkProc), cached + 1);
}

// A path the front ends drop after a change made elsewhere is asked of the
// server again, even once its directories are cached anew.
TEST_F(NamespaceCacheTest, ADroppedPathIsNeverAnsweredFromItsOldName) {
  const SimFid b = Make(SimCaller{}, Make(SimCaller{}, SimRoot(), "a", 2, 0755), "b", 2, 0755);
  const SimFid old = Make(SimCaller{}, b, "c", 1, 0644);
  PlainFid fid;
  ASSERT_EQ(Resolve("/a/b/c", &fid), 0);
  ASSERT_EQ(fid, Plain(old));
  ASSERT_EQ(names().Unlink(SimCaller{}, b, "c"), 0);
  const SimFid fresh = Make(SimCaller{}, b, "c", 1, 0644);
  ops_->caches().DeleteFidCache("/a/b/c");
  PlainFid dir;
  ASSERT_EQ(Resolve("/a/b", &dir), 0);
  ASSERT_EQ(Resolve("/a/b/c", &fid), 0);
  EXPECT_EQ(fid, Plain(fresh));
  ASSERT_EQ(names().Unlink(SimCaller{}, b, "c"), 0);
  ops_->caches().DeleteDirentCacheEntry(&dir, "c");
  EXPECT_EQ(ops_->Lookupfid("c", &fid, nullptr, true, &dir, nullptr), ENOENT);
}

TEST_F(NamespaceCacheTest, OneUsersLookupNeverServesAnother) {
  const SimCaller alice{1001, {1101}};
  const uint32_t open = 0777;  // both may work below the root
  names().Update(SimRoot(), &open, nullptr, nullptr, nullptr);
  const SimFid priv = Make(alice, SimRoot(), "priv", 2, 0700);
  Make(alice, priv, "f", 1, 0600);
  PlainFid fid;
  ActAs(1001);
  ASSERT_EQ(Resolve("/priv/f", &fid), 0);
  ASSERT_EQ(Resolve("/priv/f", &fid), 0);
  const size_t afterAlice = Calls(kPathWalkProc);
  EXPECT_EQ(afterAlice, 1u);
  ActAs(1002);
  PlainFid bobs;
  EXPECT_EQ(Resolve("/priv/f", &bobs), EACCES);
  EXPECT_EQ(Calls(kPathWalkProc), afterAlice + 1);  // asked the server
  // A start below the directory bob may not search does not help him.
  const PlainFid privFid = Plain(priv);
  EXPECT_EQ(ops_->Lookupfid("f", &bobs, nullptr, true, &privFid, nullptr), EACCES);
  // Alice still resolves it (bob's misses dropped her entries: she asks
  // again rather than anyone getting another user's answer).
  ActAs(1001);
  PlainFid again;
  ASSERT_EQ(Resolve("/priv/f", &again), 0);
  EXPECT_EQ(again, fid);
  // Bob may not search the directory (lookup, 2); alice may read, look up
  // and modify it (1, 2, 4).
  ActAs(1002);
  EXPECT_EQ(ops_->CheckAccess(privFid, 2), EACCES);
  ActAs(1001);
  EXPECT_EQ(ops_->CheckAccess(privFid, 3), 0);
  int32_t granted = 0;
  ASSERT_EQ(ops_->GetUserPermission(privFid, 7, &granted), 0);
  EXPECT_EQ(granted, 7);
  // A file alice creates by path is cached for her only.
  int err = 0;
  Inode *inode = ops_->Create(privFid, "g", 0600, std::nullopt, "/priv/g", &err, nullptr,
                              nullptr);
  ASSERT_NE(inode, nullptr) << err;
  ops_->inodes().Release(inode);
  ActAs(1002);
  EXPECT_EQ(Resolve("/priv/g", &bobs), EACCES);
}

// Walks made on behalf of a named user carry that user's credentials and
// are cached for that user only; a name the client may not act for, or
// cannot resolve, sends nothing.
TEST_F(NamespaceCacheTest, WalksByUserNameActForThatUserOnly) {
  Make(SimCaller{}, Make(SimCaller{}, SimRoot(), "d", 2, 0755), "f", 1, 0644);
  const auto lastWalkUid = [&] {
    const auto requests = board().Requests(28, kPathWalkProc);
    fs::PathWalkPlusRequest request;
    EXPECT_TRUE(!requests.empty() && request.ParseFromString(requests.back().message));
    return request.creds().uid();
  };
  ActAs(4242);
  const uint32_t self = client_->Identity().uid;
  PlainFid asSelf, asThread;
  ASSERT_EQ(ops_->LookupfidAs(getpwuid(self)->pw_name, "/d/f", &asSelf, nullptr, true, nullptr,
                              nullptr),
            0);
  EXPECT_EQ(lastWalkUid(), self);
  const size_t walks = Calls(kPathWalkProc);
  // The named user's second walk is answered from that user's cache.
  bool fromCache = false;
  ASSERT_EQ(ops_->LookupfidAs(getpwuid(self)->pw_name, "/d/f", &asSelf, nullptr, true, nullptr,
                              nullptr, &fromCache),
            0);
  EXPECT_TRUE(fromCache);
  EXPECT_EQ(Calls(kPathWalkProc), walks);
  // The thread's own user does not get the named user's cached answer.
  ASSERT_EQ(ops_->Lookupfid("/d/f", &asThread, nullptr, true, nullptr, nullptr), 0);
  EXPECT_EQ(Calls(kPathWalkProc), walks + 1);
  EXPECT_EQ(lastWalkUid(), 4242u);
  EXPECT_EQ(asThread, asSelf);

  // Acting for another user needs impersonation, which this client lacks.
  const passwd *other = getpwnam("nobody");
  if (other != nullptr && other->pw_uid != self) {
    EXPECT_EQ(ops_->LookupfidAs("nobody", "/d/f", &asSelf, nullptr, true, nullptr, nullptr),
              EACCES);
  }
  EXPECT_EQ(ops_->LookupfidAs("no-such-user-here", "/d/f", &asSelf, nullptr, true, nullptr,
                              nullptr),
            EINVAL);
  EXPECT_EQ(Calls(kPathWalkProc), walks + 1);

  // The path cache by user name: the entry of the last user who walked
  // the path (the thread's, 4242), none for a name that does not resolve.
  PlainFid cached;
  EXPECT_TRUE(ops_->GetFidFromCache("/d/f", &cached, nullptr));
  EXPECT_EQ(cached, asThread);
  EXPECT_FALSE(ops_->GetFidFromCache("/d", &cached, nullptr));
  const std::string log = testing_support::TraceOf({TraceModule::Client}, [&] {
    EXPECT_FALSE(ops_->GetFidFromCache("/d/f", &cached, "no-such-user-here"));
  });
  EXPECT_NE(log.find("GetFidFromCache failed for path /d/f startfid "), std::string::npos) << log;
  EXPECT_NE(log.find(" error 22"), std::string::npos) << log;
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
