// The stream client base against the simulated cluster of this program:
// the default cluster opened once per process, its path prefix, and the
// cache of open streams with its references and stale-stream eviction.
#include "streams/tolvan_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fs/inode/inode.h"
#include "streams/stream_clusters.h"
#include "streams/stream_sim_cluster.h"

namespace tesk {
namespace {

using testing_streams::kStreamClusterName;
using testing_streams::MakePlainTable;
using testing_streams::MakeStreamTable;

// The running test's name makes the path, so tests in one process never open each other's tables.
// With "-missing" inside OpensThatAreRefused the result is
// "/client-test/OpensThatAreRefused-missing". It may be called only while a test runs, because
// current_test_info() is null at other times.
std::string TestPath(const char *suffix = "") {
  return std::string("/client-test/") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// Every test gets its own client and therefore its own stream cache, while the default cluster's
// FennClient outlives the single test and is shared by the whole process.
class TolvanClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = -1;
    // err starts at -1, so the check for 0 also fails if the constructor returns without writing
    // it.
    client_ = std::make_unique<TolvanClient>(nullptr, &err, 0x55555555u, nullptr);
    ASSERT_EQ(err, 0);
    ASSERT_NE(TolvanClient::GetDefaultFennClient(), nullptr);
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp failed, so client_ may still be null here.
    if (client_) client_->ReleaseStreams();
  }
  std::unique_ptr<TolvanClient> client_;
};

TEST_F(TolvanClientTest, DefaultClusterPrefixIsStrippedOnlyBeforeASlash) {
  const std::string prefix = std::string("/tesk/") + kStreamClusterName;
  EXPECT_EQ(DefaultClusterPath(), prefix);
  // stripped is the number of characters taken off the front, and rest is what remains, which is
  // the whole path when nothing was stripped.
  struct Case {
    std::string path;
    size_t stripped;
    std::string rest;
  };
  // The prefix counts only when a slash and at least one more character follow it. The "x/s1" case
  // is a longer cluster name that merely begins with the same letters, and cutting it would send
  // the path to the wrong cluster.
  const Case cases[] = {
      {prefix + "/s1", prefix.size(), "/s1"},
      {prefix + "/", 0, prefix + "/"},  // a lone "/" stays
      {prefix, 0, prefix},
      {prefix + "x/s1", 0, prefix + "x/s1"},
      {"/s1", 0, "/s1"},
      {"/tesk/other.sim/s1", 0, "/tesk/other.sim/s1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string_view rest;
    EXPECT_EQ(StripClusterPrefix(c.path, &rest), c.stripped);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST_F(TolvanClientTest, ASecondClientSharesTheDefaultCluster) {
  // The pointer is taken before the second client exists, so an equal pointer afterwards proves
  // that the constructor reused the open cluster instead of replacing it.
  FennClient *first = TolvanClient::GetDefaultFennClient();
  int err = -1;
  TolvanClient second(nullptr, &err, 0, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(TolvanClient::GetDefaultFennClient(), first);
  second.ReleaseStreams();
}

TEST_F(TolvanClientTest, OwnCredentialsAreTheCallersIdentity) {
  // The message names the uid and gid of this very process, so taking on the identity needs no
  // extra rights.
  fs::CredentialsMsg creds;
  creds.set_uid(getuid());
  creds.add_gids(getgid());
  int err = -1;
  TolvanClient withCreds(nullptr, &err, 0x33333333u, &creds);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(withCreds.SetCallerIdentity(TolvanClient::GetDefaultFennClient()), 0);
  EXPECT_NE(withCreds.SetCallerIdentity(nullptr), 0);  // a call without a client is refused
  withCreds.ReleaseStreams();
}

TEST_F(TolvanClientTest, NamesWithAndWithoutTheClusterPrefixShareOneEntry) {
  PlainFid fid;
  ASSERT_TRUE(MakeStreamTable(TestPath(), fs::TolvanTableAttr(), &fid));
  CachedStream *plain = nullptr;
  CachedStream *global = nullptr;
  ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), true, &plain), 0);
  // This spelling finds the first entry only because the cluster prefix is removed before the key
  // is formed, as the key check below confirms.
  ASSERT_EQ(client_->OpenStreamAndCache(DefaultClusterPath() + TestPath(), true, &global), 0);
  EXPECT_EQ(plain, global);
  EXPECT_EQ(plain->key, TestPath());
  EXPECT_EQ(plain->refs.load(), 3);  // the cache's and two callers'
  EXPECT_EQ(plain->inode->primaryFid(), fid);
  {
    // The lookup by fid returns a bare pointer without adding a reference, and the tests hold the
    // client's lock around it.
    std::lock_guard<std::mutex> lock(client_->lock());
    EXPECT_EQ(client_->FindOpenStreamByFid(fid), plain);
  }
  client_->CloseStream(global, 0);
  // Two closes bring the count from 3 to 1, and that last reference is the cache's own. Error 5
  // drops the caller's reference just as 0 does.
  client_->CloseStream(plain, 5);  // not a stale error: stays cached
  EXPECT_EQ(plain->refs.load(), 1);
  CachedStream *again = nullptr;
  ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), true, &again), 0);
  EXPECT_EQ(again, plain);
  client_->CloseStream(again, 0);
}

TEST_F(TolvanClientTest, AStaleStreamLeavesTheCache) {
  PlainFid fid;
  ASSERT_TRUE(MakeStreamTable(TestPath(), fs::TolvanTableAttr(), &fid));
  // The error may arrive with either sign, and both have to evict the entry.
  for (int stale : {116, -116}) {
    SCOPED_TRACE(stale);
    CachedStream *first = nullptr;
    ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), true, &first), 0);
    CachedStream *held = nullptr;
    ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), true, &held), 0);
    // Before this close the count is 3: the cache, first and held. A stale close gives up the
    // caller's reference and the cache's too, which leaves 1.
    client_->CloseStream(first, stale);
    {
      std::lock_guard<std::mutex> lock(client_->lock());
      EXPECT_EQ(client_->FindOpenStreamByFid(fid), nullptr);
    }
    EXPECT_EQ(held->refs.load(), 1);  // the other holder keeps it alive
    CachedStream *reopened = nullptr;
    ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), true, &reopened), 0);
    // The comparison means something only while held is still open, since a freed entry's address
    // could be handed out again. That is why held is closed after it.
    EXPECT_NE(reopened, held);
    client_->CloseStream(held, 0);
    // Closed without an error, this entry stays cached, so the second round starts from it and its
    // counts come out the same.
    client_->CloseStream(reopened, 0);
  }
}

TEST_F(TolvanClientTest, UncachedEntriesBelongToTheirHolder) {
  PlainFid fid;
  ASSERT_TRUE(MakeStreamTable(TestPath(), fs::TolvanTableAttr(), &fid));
  CachedStream *own = nullptr;
  // With false the entry never enters the cache, so the one reference is the holder's and the
  // lookup by fid finds nothing.
  ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), false, &own), 0);
  EXPECT_EQ(own->refs.load(), 1);
  {
    std::lock_guard<std::mutex> lock(client_->lock());
    EXPECT_EQ(client_->FindOpenStreamByFid(fid), nullptr);
  }
  CachedStream *cached = nullptr;
  ASSERT_EQ(client_->OpenStreamAndCache(TestPath(), true, &cached), 0);
  EXPECT_NE(cached, own);
  client_->CloseStream(own, 0);
  client_->CloseStream(cached, 0);
}

TEST_F(TolvanClientTest, OpensThatAreRefused) {
  PlainFid fid;
  ASSERT_TRUE(MakePlainTable(TestPath(), &fid));
  // A pointer that is neither null nor real shows that a refused open clears the output itself.
  CachedStream *entry = reinterpret_cast<CachedStream *>(1);
  EXPECT_EQ(client_->OpenStreamAndCache("", true, &entry), 22);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(client_->OpenStreamAndCache(TestPath(), true, &entry), 22);  // not a stream
  EXPECT_EQ(client_->OpenStreamAndCache(TestPath("-missing"), true, &entry), 22);
  EXPECT_EQ(client_->OpenStreamAndCache("/tesk/no.such.cluster/s", true, &entry), 22);
  EXPECT_EQ(entry, nullptr);
}

TEST_F(TolvanClientTest, ConcurrentOpensLeaveOneCachedEntry) {
  PlainFid fid;
  ASSERT_TRUE(MakeStreamTable(TestPath(), fs::TolvanTableAttr(), &fid));
  constexpr int kThreads = 8;
  // The vector has its full size before any thread starts, so each thread writes its own element
  // and nothing is reallocated under them.
  std::vector<CachedStream *> got(kThreads, nullptr);
  // Each thread announces itself and then spins until all eight have, so the opens overlap instead
  // of running one after another.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      EXPECT_EQ(client_->OpenStreamAndCache(TestPath(), true, &got[i]), 0);
    });
  }
  for (std::thread &t : threads) t.join();
  for (CachedStream *entry : got) EXPECT_EQ(entry, got[0]);
  // Eight callers and the cache make 9. A lost race that left an extra reference or a second entry
  // would show here or in the loop above.
  EXPECT_EQ(got[0]->refs.load(), kThreads + 1);
  for (CachedStream *entry : got) client_->CloseStream(entry, 0);
}

TEST_F(TolvanClientTest, StreamAttributes) {
  struct Case {
    fs::CompactionConfig compaction;
    bool compacted;
  };
  // n varies the other attributes along with the compaction: round 0 has auto-create on and 3
  // partitions, round 1 has it off, 4 partitions and LogAppendTime. It is incremented where the
  // path is built, so that has to stay its last use in a round.
  int n = 0;
  for (const Case &c : {Case{fs::CompactionDisable, false}, Case{fs::CompactionEnable, true},
                        Case{fs::CompactionForceEnable, true}}) {
    SCOPED_TRACE(n);
    fs::TolvanTableAttr attr;
    attr.set_autocreatetopics(n % 2 == 0);
    attr.set_defaultpartitions(3 + n);
    attr.set_timestamptype(n == 1 ? fs::LogAppendTime : fs::CreateTime);
    attr.set_compaction(c.compaction);
    const std::string path = TestPath(std::to_string(n++).c_str());
    PlainFid fid;
    ASSERT_TRUE(MakeStreamTable(path, attr, &fid));
    CachedStream *entry = nullptr;
    StreamAttributes got;
    ASSERT_EQ(client_->GetStreamInode(path, false, &entry, &got), 0);
    EXPECT_EQ(got.autoCreate, attr.autocreatetopics());
    EXPECT_EQ(got.defaultPartitions, attr.defaultpartitions());
    EXPECT_EQ(got.timestampType, attr.timestamptype());
    EXPECT_EQ(got.compaction, c.compacted);
    EXPECT_GT(got.topicMetaFamily, 1);
    client_->CloseStream(entry, 0);
  }
}

// A Java caller that records the client it was made to act on.
class RecordingJavaSide : public StreamJavaSide {
 public:
  explicit RecordingJavaSide(int answer) : answer_(answer) {}
  int ResolveUser(FennClient *) override { return 0; }
  // Only this call is recorded. ResolveUser answers 0 and leaves no trace.
  int SetThreadUser(FennClient *client) override {
    actedOn_.push_back(client);
    return answer_;
  }
  std::vector<FennClient *> actedOn_;

 private:
  int answer_;
};

TEST_F(TolvanClientTest, ThreadUserForAPathActsOnItsClustersClient) {
  FennClient *defaultClient = TolvanClient::GetDefaultFennClient();
  const std::string global = DefaultClusterPath() + TestPath();
  struct Case {
    std::string path;
    int javaAnswer;  // -1: no Java caller
    int result;
    bool actedOnDefault;
  };
  // A path without a cluster and one with the default prefix both reach the default client. An
  // unknown cluster is refused with 22 before the Java side is called, so nothing is recorded even
  // though one was passed.
  const Case cases[] = {
      {TestPath(), 0, 0, true},
      {global, 13, 13, true},  // the identity's refusal is the answer
      {TestPath(), -1, 0, false},
      {"/tesk/no.such.cluster/s", 0, 22, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.javaAnswer));
    RecordingJavaSide java(c.javaAnswer);
    EXPECT_EQ(TolvanClient::SetThreadUserForPath(c.javaAnswer < 0 ? nullptr : &java, c.path),
              c.result);
    // Comparing whole vectors also proves that the identity was set exactly once and not repeated.
    EXPECT_EQ(java.actedOn_, c.actedOnDefault ? std::vector<FennClient *>{defaultClient}
                                              : std::vector<FennClient *>{});
  }
}

}  // namespace
}  // namespace tesk
