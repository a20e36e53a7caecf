// The client routines of the JNI layer that no native reaches (nothing in
// the library calls them, or only through the library's own clock): the
// policy-id union, dropping cached paths, the ZooKeeper text's lifetime on
// a manual clock, a link target as a Java string, the Java user-name
// resolver and the thread-user step of held credentials. A client of the
// simulated cluster through hdfsConnect, and a JVM for what takes one.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_settings.h"
#include "com_tesk_fs_jni_TeskClient.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "fs/ops/namespace_client.h"
#include "hdfs/hdfs_handles.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_thread_user.h"
#include "jni/jni_user_group.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "support/client_home_cluster.h"
#include "tesk/hdfs.h"
#include "test_jvm.h"

namespace tesk {
namespace jnitest {
namespace {

testcluster::Cluster *g_cluster = nullptr;
const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientHomeCluster("jni.routines", &g_cluster));

constexpr int32_t kGrix = 2345;
constexpr uint16_t kZkText = 234;

class ClientRoutines : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr);
    client_ = fs_->client;
  }
  void TearDown() override {
    if (fs_ != nullptr) hdfsDisconnect(fs_);
    JvmTest::TearDown();
  }
  // An entry of the root directory made behind the client's back.
  testcluster::SimFid Make(const std::string &name, uint32_t type, const std::string &target) {
    const testcluster::User user = testcluster::ProcessUser();
    testcluster::FsNamespace &names = g_cluster->fs_namespace();
    const testcluster::SimFid root = names.AddContainer(2049, user.uid, user.gids.front());
    testcluster::SimFid made;
    names.Unlink({user.uid, user.gids}, root, name);
    EXPECT_EQ(names.Make({user.uid, user.gids}, root, name, type, 0644, target, 0, &made), 0);
    return made;
  }
  bool Cached(const std::string &path) {
    PlainFid fid;
    return jni::JniNamespaceOf(client_)->caches().fidCache().Lookup(path, &fid, nullptr);
  }

  hdfsFS fs_ = nullptr;
  FennClient *client_ = nullptr;
};

TEST(PolicyIdUnion, UnionOfAscendingLists) {
  struct Case {
    std::vector<uint32_t> a, b, both;
  };
  for (const Case &c : {Case{{1, 3, 5, 9}, {2, 3, 7}, {1, 2, 3, 5, 7, 9}},
                        Case{{}, {4}, {4}}, Case{{4}, {}, {4}}, Case{{}, {}, {}},
                        Case{{2, 4}, {2, 4}, {2, 4}}, Case{{8, 9}, {1, 2}, {1, 2, 8, 9}},
                        Case{{1, 4294967295u}, {2}, {1, 2, 4294967295u}}}) {
    EXPECT_EQ(jni::PolicyIdUnion(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                                 static_cast<int>(c.b.size())),
              c.both);
  }
}

// Paths under a dropped prefix leave the fid cache, others stay.
TEST_F(ClientRoutines, DroppedPaths) {
  g_cluster->fs_namespace().SetXattr(Make("x.dat", 1, ""), "user.color", "blue");
  std::string value, trail;
  ASSERT_EQ(jni::GetXAttrByPath(client_, "/x.dat", "user.color", &value, &trail), 0);
  ASSERT_TRUE(Cached("/x.dat")) << "a looked-up path is cached";
  struct Drop {
    std::vector<const char *> paths;
    bool kept;
  };
  for (const Drop &d : {Drop{{"/other", "/lnk"}, true}, Drop{{}, true},
                        Drop{{"/other", nullptr}, true}, Drop{{"/other", "/x"}, false}}) {
    jni::JniInvalidatePaths(client_, static_cast<int>(d.paths.size()), d.paths.data());
    EXPECT_EQ(Cached("/x.dat"), d.kept) << d.paths.size() << " paths";
  }
  value.clear();
  EXPECT_EQ(jni::GetXAttrByPath(client_, "/x.dat", "user.color", &value, &trail), 0);
  EXPECT_EQ(value, "blue") << "read after the drop";
}

// An attribute read of the getxattr native puts the replica choice back to
// the normal one and ends a hard mount, whether the file has the attribute
// or not; a lookup that fails before it changes neither.
TEST_F(ClientRoutines, AttributeReadResetsReplicaChoiceAndHardMount) {
  g_cluster->fs_namespace().SetXattr(Make("idx.dat", 1, ""), "user.color", "blue");
  std::string value, trail;
  ASSERT_EQ(jni::GetXAttrByPath(client_, "/idx.dat", "user.color", &value, &trail), 0);
  CidCache *cache = AdminCidCacheOf(client_);
  const bool wasHard = cache->hardMount();
  struct Case {
    const char *path, *name;
    bool found, reset;
  };
  for (const Case &c : {Case{"/idx.dat", "user.color", true, true},
                        Case{"/idx.dat", "user.none", false, true},
                        Case{"/no-such.dat", "user.color", false, false}}) {
    GetCidCacheSettings().serverIndex.store(0);
    cache->SetHardMount(true);
    jobject result = New("com/tesk/jnitest/ResultHolder");
    jbyteArray reply = Java_com_tesk_fs_jni_TeskClient_getxattr(
        env_, nullptr, static_cast<jlong>(reinterpret_cast<uintptr_t>(client_)), Text(c.path),
        Text(c.name), result, nullptr);
    EXPECT_EQ(reply != nullptr, c.found) << c.path << " " << c.name;
    EXPECT_EQ(Int(result, "error") != 0, !c.found) << c.path << " " << c.name;
    EXPECT_EQ(GetCidCacheSettings().serverIndex.load(), c.reset ? -1 : 0) << c.name;
    EXPECT_EQ(cache->hardMount(), !c.reset) << c.name;
  }
  GetCidCacheSettings().serverIndex.store(-1);
  cache->SetHardMount(wasHard);
}

// The text is fetched once and served for 1800 s of the library's clock,
// then fetched again; a fetch that brings none keeps the one held.
TEST_F(ClientRoutines, ZkTextLifetime) {
  ManualClock clock;
  ScopedClockOverride installed(clock);
  jni::ForgetZkConnectString(client_);
  g_cluster->grix().SetZkConnectString("zk1:5181");
  EXPECT_EQ(jni::GetZkConnectStringCached(client_, false), "zk1:5181");
  g_cluster->grix().SetZkConnectString("zk2:5181");
  const size_t asked = g_cluster->switchboard().Count(kGrix, kZkText);
  clock.Advance(1800LL * 1000000000LL);
  EXPECT_EQ(jni::GetZkConnectStringCached(client_, true), "zk1:5181") << "kept for 1800 s";
  EXPECT_EQ(g_cluster->switchboard().Count(kGrix, kZkText), asked) << "nothing asked";
  clock.Advance(1000000000LL);
  EXPECT_EQ(jni::GetZkConnectStringCached(client_, true), "zk2:5181") << "fetched after it";
  EXPECT_GT(g_cluster->switchboard().Count(kGrix, kZkText), asked);
  g_cluster->grix().SetZkConnectString("");
  EXPECT_EQ(jni::GetZkConnectStringCached(client_, false), "zk2:5181") << "none given: kept";
  jni::ForgetZkConnectString(client_);
}

TEST_F(ClientRoutines, LinkTargetAsJavaString) {
  const testcluster::SimFid link = Make("lnk", 3, "/x.dat");
  const testcluster::SimFid file = Make("plain.dat", 1, "");
  fs::FidMsg fid;
  fid.set_cid(link.cid);
  fid.set_cinum(link.cinum);
  fid.set_uniq(link.uniq);
  auto target = jni::JniReadlinkString(env_, client_, fid);
  ASSERT_NE(target, nullptr);
  const char *chars = env_->GetStringUTFChars(target, nullptr);
  EXPECT_STREQ(chars, "/x.dat");
  env_->ReleaseStringUTFChars(target, chars);
  fid.set_cinum(file.cinum);
  fid.set_uniq(file.uniq);
  EXPECT_EQ(jni::JniReadlinkString(env_, client_, fid), nullptr) << "no target of a file";
}

// {result, uid, gid}; the ids are left alone when nobody knows the name
// or no name is given.
TEST_F(ClientRoutines, JavaUserNames) {
  const struct passwd *root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  struct Name {
    const char *name;
    int result;
    uint32_t uid, gid;
  };
  for (const Name &n : {Name{"root", 0, 0, root->pw_gid},
                        Name{"no.such.user", -2, 0xfffffff9u, 0xfffffff9u},
                        Name{nullptr, -1, 0xfffffff9u, 0xfffffff9u}}) {
    uint32_t uid = 0xfffffff9u, gid = 0xfffffff9u;
    EXPECT_EQ(jni::ResolveJavaUserIds(env_, n.name ? Text(n.name) : nullptr, &uid, &gid),
              n.result)
        << (n.name ? n.name : "null");
    EXPECT_EQ(uid, n.uid);
    EXPECT_EQ(gid, n.gid);
  }
}

// Held credentials are taken for the client's own uid, refused for any
// other (this cluster lets the client act only as itself), and none is -1
// with the JNI layer's error line.
TEST_F(ClientRoutines, ThreadUserOfHeldCredentials) {
  const uint32_t own = geteuid();
  fs::CredentialsMsg mine;
  mine.set_uid(own);
  mine.add_gids(31);
  mine.add_gids(32);
  fs::CredentialsMsg other;
  other.set_uid(own + 4242);
  other.add_gids(9);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(jni::SetThreadUser(client_, nullptr), -1);
  CurrentTrace()->FlushAll(true, true);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(" ERROR JniCommon "), std::string::npos) << logged;
  EXPECT_NE(logged.find("SetThreadUser: usrCreds is NULL"), std::string::npos) << logged;
  EXPECT_EQ(jni::SetThreadUser(client_, &mine), 0);
  ASSERT_NE(ThreadUser(), nullptr);
  EXPECT_EQ(ThreadUser()->uid, own);
  EXPECT_EQ(ThreadUser()->gids, (std::vector<uint32_t>{31, 32}));
  EXPECT_EQ(jni::SetThreadUser(client_, &other), -1);
  EXPECT_EQ(ThreadUser()->uid, own) << "not taken";
  EXPECT_EQ(ThreadUser()->gids, (std::vector<uint32_t>{31, 32})) << "groups kept";
  SetThreadLocalDefaultUserInfo(*client_);
}

}  // namespace
}  // namespace jnitest
}  // namespace tesk
