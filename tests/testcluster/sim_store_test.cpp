// A cluster made again on the data folder of an earlier one holds what the
// earlier one held, told through the models' own readers: the namespace
// with every attribute, file data with holes, chunks and compressed
// pages, key-value pairs, policies, snapshots, the location server's
// records, users, keys and tickets. Ids handed out go on where they were;
// a folder of another cluster, in use, or whose database is none or of
// another layout, is refused; the folder, which holds the server keys, is
// the owner's alone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "kept_cluster_state.h"
#include "testcluster/cluster.h"
#include "testcluster/table_row_info.h"

namespace tesk {
namespace testcluster {
namespace {

using testing_kept::ChangeEverything;
using testing_kept::Describe;
using testing_kept::kCid;
using testing_kept::kOwner;
using testing_kept::kRoot;
using testing_kept::NewFolder;
using testing_kept::OptionsOn;

TEST(SimStoreTest, AClusterMadeAgainOnItsFolderHoldsWhatTheFirstHeld) {
  const std::string dir = NewFolder();
  std::string before;
  std::string key;
  {
    Cluster first(OptionsOn(dir));
    ChangeEverything(first);
    before = Describe(first);
    key = first.model().ServerKey(fs::ServerKey).key();
  }
  {
    Cluster again(OptionsOn(dir));
    EXPECT_EQ(Describe(again), before);
    EXPECT_EQ(again.model().ServerKey(fs::ServerKey).key(), key);
    // The location server takes the server it took out back once it
    // answers, and keeps that too.
    again.grix().SetServerProbe([](const SimFileServer &server) { return server.id == 1001; });
    again.grix().ReadmitAnswering();
  }
  Cluster third(OptionsOn(dir));
  SimContainer container;
  ASSERT_TRUE(third.grix().FindContainer(kCid, &container));
  EXPECT_EQ(container.replicas, (std::vector<uint64_t>{1002, 1001}));
  EXPECT_EQ(container.master, 1002u);
}

TEST(SimStoreTest, TheFolderHoldingTheKeysIsTheOwnersAlone) {
  const std::string dir = NewFolder() + "/made";
  Cluster cluster(OptionsOn(dir));
  cluster.model().ServerKey(fs::ServerKey);  // kept in the log for now
  for (const std::string &path : {dir, dir + "/cluster.db", dir + "/cluster.db-wal"}) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 077, 0u) << path << " mode " << std::oct << info.st_mode;
  }
}

TEST(SimStoreTest, IdsHandedOutGoOnAfterTheClusterIsMadeAgain) {
  const std::string dir = NewFolder();
  SimFid file, chunk, table;
  SimSnapshot snapshot;
  {
    // On the heap: the cluster made again must not take the first one's
    // place, by which the row information's log would be found in memory.
    auto first = std::make_unique<Cluster>(OptionsOn(dir));
    first->fs_namespace().AddContainer(kCid, 1000, 1000);
    ASSERT_EQ(first->fs_namespace().Make(kOwner, kRoot, "f", 1, 0644, "", 0, &file), 0);
    first->file_store().AddFile(file, 1 << 16, false);
    ASSERT_EQ(first->file_store().Allocate(file, 0, &chunk), 0);
    snapshot = first->snapshots().Add(1, "s", 1, false);
    EXPECT_EQ(first->policies().CompositeOf({1}), 7001u);
    table = first->tables().CreateTable(kRoot, "t", kCid);
    ASSERT_EQ(first->tables().Announce(table, kOwner), 0);
    KeepRowInfo(&first->tables(), table, "row", "its information");
    EXPECT_EQ(NextVersionId(&first->tables(), table), 1u);
    EXPECT_EQ(NextVersionId(&first->tables(), table), 2u);
  }
  Cluster again(OptionsOn(dir));
  // A table's fids and its object rows' version ids never come twice.
  const SimFid nextTable = again.tables().CreateTable(kRoot, "u", kCid);
  EXPECT_GT(nextTable.cinum, table.cinum);
  EXPECT_EQ(NextVersionId(&again.tables(), table), 3u);
  EXPECT_EQ(RowInfoOf(&again.tables(), table),
            (std::map<std::string, std::string>{{"row", "its information"}}));
  SimFid nextFile, nextChunk, unnamed;
  ASSERT_EQ(again.fs_namespace().Make(kOwner, kRoot, "g", 1, 0644, "", 0, &nextFile), 0);
  EXPECT_GT(nextFile.cinum, file.cinum);
  unnamed = again.fs_namespace().MakeUnnamed(kOwner, kCid, 0644);
  EXPECT_GT(unnamed.cinum, nextFile.cinum);
  ASSERT_EQ(again.file_store().Allocate(file, 1, &nextChunk), 0);
  EXPECT_GT(nextChunk.cinum, chunk.cinum);
  const SimSnapshot nextSnapshot = again.snapshots().Add(1, "t", 2, false);
  EXPECT_GT(nextSnapshot.id, snapshot.id);
  EXPECT_GT(nextSnapshot.cid, snapshot.cid);
  EXPECT_EQ(again.policies().CompositeOf({1}), 7001u) << "a list keeps its id";
  EXPECT_EQ(again.policies().CompositeOf({2}), 7002u);
}

// A table kept on the folder is still the namespace's: deleted after the
// cluster is made again, its ids answer stale as before.
TEST(SimStoreTest, AKeptTableDeletedAfterTheClusterIsMadeAgainIsGone) {
  const std::string dir = NewFolder();
  SimFid table;
  {
    auto first = std::make_unique<Cluster>(OptionsOn(dir));
    first->fs_namespace().AddContainer(kCid, 1000, 1000);
    table = first->tables().CreateTable(kRoot, "t", kCid);
    ASSERT_EQ(first->tables().Announce(table, kOwner), 0);
  }
  Cluster again(OptionsOn(dir));
  auto present = [&] { return again.tables().WithTable(table, [](SimTable &) {}); };
  ASSERT_TRUE(present());
  ASSERT_EQ(again.fs_namespace().Unlink(kOwner, kRoot, "t"), 0);
  EXPECT_FALSE(present());
  EXPECT_TRUE(again.tables().WasDeleted(table));
}

// A member's cursor records the assignment sequence it was committed
// under, and a commit under a lower one is refused: the answers after the
// cluster is made again come under sequences above every one before.
TEST(SimStoreTest, AssignmentsAfterTheClusterIsMadeAgainAreNewerThanAnyBefore) {
  const std::string dir = NewFolder();
  const SimFid stream{kCid, 5000, 7};
  int64_t before = 0;
  {
    Cluster first(OptionsOn(dir));
    for (const char *member : {"m1", "m2", "m3"}) {
      for (const SimTopicAnswer &answer :
           first.stream_groups().Subscribe(stream, "g", member, {"t"}, {}, false)) {
        before = std::max(before, answer.seq);
      }
    }
    for (const SimTopicAnswer &answer :
         first.stream_groups().Subscribe(stream, "g", "m1", {}, {"t"}, false)) {
      before = std::max(before, answer.seq);
    }
    ASSERT_GT(before, 1);
  }
  Cluster again(OptionsOn(dir));
  const std::vector<SimTopicAnswer> answers =
      again.stream_groups().Subscribe(stream, "g", "m1", {"t"}, {}, false);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GT(answers.front().seq, before);
}

TEST(SimStoreTest, AFolderOfAnotherClusterInUseOrSpoiltIsRefused) {
  struct Case {
    const char *what;
    void (*change)(ClusterOptions *);
    const char *told;
  } cases[] = {
      {"another name", [](ClusterOptions *o) { o->name = "other.sim"; }, "name: kept.sim"},
      {"more nodes", [](ClusterOptions *o) { o->node_count = 2; }, "nodes: 1"},
      {"secure", [](ClusterOptions *o) { o->secure = true; }, "secure: no"},
      {"files from creates", [](ClusterOptions *o) { o->files_from_creates = true; },
       "files from creates: no"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = NewFolder();
    { Cluster first(OptionsOn(dir)); }
    ClusterOptions options = OptionsOn(dir);
    c.change(&options);
    Cluster other(options);
    EXPECT_EQ(other.Start(), EINVAL);
    EXPECT_NE(other.store_error().find(c.told), std::string::npos) << other.store_error();
    EXPECT_EQ(other.store(), nullptr);
  }
  // A refused cluster leaves the folder to its own cluster.
  const std::string kept = NewFolder();
  { Cluster first(OptionsOn(kept)); }
  {
    ClusterOptions options = OptionsOn(kept);
    options.node_count = 3;
    Cluster refused(options);
  }
  Cluster back(OptionsOn(kept));
  EXPECT_EQ(back.store_error(), "");
  EXPECT_NE(back.store(), nullptr);
  // A folder whose database is none, or of another layout.
  struct Spoilt {
    const char *what;
    void (*spoil)(const std::string &db);
    const char *told;
  } spoilt[] = {
      {"no database", [](const std::string &db) { std::ofstream(db) << std::string(4096, 'x'); },
       "not a database"},
      {"another layout",
       [](const std::string &db) {
         sqlite3 *handle = nullptr;
         sqlite3_open(db.c_str(), &handle);
         sqlite3_exec(handle, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(handle);
       },
       "layout 99"},
  };
  for (const Spoilt &c : spoilt) {
    SCOPED_TRACE(c.what);
    const std::string dir = NewFolder();
    c.spoil(dir + "/cluster.db");
    Cluster cluster(OptionsOn(dir));
    EXPECT_EQ(cluster.Start(), EINVAL);
    EXPECT_NE(cluster.store_error().find(c.told), std::string::npos) << cluster.store_error();
  }

  const std::string dir = NewFolder();
  Cluster first(OptionsOn(dir));
  Cluster second(OptionsOn(dir));
  EXPECT_EQ(second.Start(), EINVAL);
  EXPECT_NE(second.store_error().find("in use"), std::string::npos) << second.store_error();
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
