// The store of a cluster on a data folder, killed with SIGKILL at seeded
// points: a child process makes changes of several records each, and tells
// the parent of each change once it is kept, as a server answers; the
// parent kills it, opens the folder again and finds the state after
// exactly one of the changes, none before the last one told of, nothing
// torn. A child started again on the folder continues from there. The
// changes: of a namespace and its file data (a rename between directories,
// a file made and one removed, pages rewritten, holes made by extending
// the file and by writing past its end, the size and attributes);
// of a table and a stream (rows written and removed, the tablets' split
// keys rewritten, a message row taken under a producer's sequence).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store.h"
#include "testcluster/stream_feeds.h"
#include "testcluster/table_model.h"
#include "testcluster/table_names.h"

namespace tesk {
namespace testcluster {
namespace {

constexpr uint32_t kCid = 4001;
const SimFid kRoot{kCid, 16, 2};
const SimCaller kCaller{0, {0}};

// A namespace and file data kept in the store of `dir`.
struct KeptCluster {
  explicit KeptCluster(const std::string &dir) {
    std::string error;
    store = SimStore::Open(dir, &error);
    if (!store) return;
    names.Persist(store.get());
    files.Persist(store.get());
  }
  std::unique_ptr<SimStore> store;  // outlives the models
  FsNamespace names;
  FileStore files;
};

// The file's bytes after change `step`: one letter, a length of its own,
// over four pages.
std::string BytesOf(int64_t step) {
  return std::string(3 * kSimPageSize + 100 + static_cast<size_t>(step % 50),
                     static_cast<char>('a' + step % 26));
}

// Then the file is extended by 1 to 5 pages without writing, and a tail is
// written 0 to 2 pages past that end: holes between.
uint64_t ExtendedSize(int64_t step) {
  return BytesOf(step).size() + static_cast<uint64_t>(step % 5 + 1) * kSimPageSize + 7;
}
uint64_t TailAt(int64_t step) {
  return ExtendedSize(step) + static_cast<uint64_t>(step % 3) * kSimPageSize + 300;
}
std::string TailOf(int64_t step) { return "tail of " + std::to_string(step); }

std::string ContentsOf(int64_t step) {
  std::string contents = BytesOf(step);
  contents.resize(TailAt(step), '\0');
  return contents + TailOf(step);
}

// Change `step` moves "f" to "odd" or "even", makes "tmp" anew there (a
// fresh inode number), rewrites the file and notes the step and the new
// inode number in the file's attributes. Step 0 makes the tree.
void Apply(KeptCluster *kept, int64_t step) {
  FsNamespace &names = kept->names;
  SimStore::Change change(kept->store.get());
  SimFid even, odd, file, tmp;
  if (step == 0) {
    names.AddContainer(kCid, 0, 0);
    names.Make(kCaller, kRoot, "even", 2, 0755, "", 0, &even);
    names.Make(kCaller, kRoot, "odd", 2, 0755, "", 0, &odd);
    names.Make(kCaller, even, "f", 1, 0644, "", 0, &file);
    kept->files.AddFile(file, 0, false);
  } else {
    names.Lookup(kRoot, "even", &even);
    names.Lookup(kRoot, "odd", &odd);
    const SimFid from = step % 2 ? even : odd, to = step % 2 ? odd : even;
    names.Lookup(from, "f", &file);
    names.Rename(kCaller, from, "f", to, "f");
    names.Unlink(kCaller, from, "tmp");
  }
  names.Make(kCaller, step % 2 ? odd : even, "tmp", 1, 0600, "", 0, &tmp);
  kept->files.Truncate(file, 0);
  kept->files.Write(file, 0, BytesOf(step));
  kept->files.Truncate(file, ExtendedSize(step));
  kept->files.Write(file, TailAt(step), TailOf(step));
  const uint64_t size = ContentsOf(step).size();
  names.Update(file, nullptr, nullptr, nullptr, &size);
  names.SetXattr(file, "user.step", std::to_string(step));
  names.SetXattr(file, "user.tmp", std::to_string(tmp.cinum));
}

// The last step kept, or -1 for a folder that holds none.
int64_t KeptStep(const KeptCluster &kept) {
  SimFid dir, file;
  std::string step;
  for (const char *name : {"even", "odd"}) {
    if (kept.names.Lookup(kRoot, name, &dir) && kept.names.Lookup(dir, "f", &file) &&
        kept.names.GetXattr(file, "user.step", &step) == 0) {
      return std::stoll(step);
    }
  }
  return -1;
}


// Checks that the folder holds the state after step `step`, whole.
void ExpectStateOfStep(const KeptCluster &kept, int64_t step) {
  SCOPED_TRACE("step " + std::to_string(step));
  SimFid even, odd, here, there, file, tmp, none;
  ASSERT_TRUE(kept.names.Lookup(kRoot, "even", &even));
  ASSERT_TRUE(kept.names.Lookup(kRoot, "odd", &odd));
  here = step % 2 ? odd : even;
  there = step % 2 ? even : odd;
  ASSERT_TRUE(kept.names.Lookup(here, "f", &file));
  EXPECT_TRUE(kept.names.Lookup(here, "tmp", &tmp));
  EXPECT_FALSE(kept.names.Lookup(there, "f", &none)) << "the file has two names";
  EXPECT_FALSE(kept.names.Lookup(there, "tmp", &none)) << "the old tmp is left";
  std::string noted;
  ASSERT_EQ(kept.names.GetXattr(file, "user.tmp", &noted), 0);
  EXPECT_EQ(std::to_string(tmp.cinum), noted);
  SimInode inode;
  ASSERT_TRUE(kept.names.Get(file, &inode));
  const std::string bytes = ContentsOf(step);
  EXPECT_EQ(inode.size, bytes.size());
  EXPECT_EQ(kept.files.Size(file), bytes.size());
  EXPECT_TRUE(kept.files.Contents(file) == bytes) << "torn file data";
}

// A table and a stream kept in the store of `dir`.
struct KeptTables {
  explicit KeptTables(const std::string &dir) {
    std::string error;
    store = SimStore::Open(dir, &error);
    if (!store) return;
    names.Persist(store.get());
    tables.Persist(store.get(), names);
    feeds.Persist(store.get(), [&](const SimFid &table) {
      SimInode inode;
      return names.Get(table, &inode);
    });
    NameTablesInNamespace(&tables, &names);
  }
  // The table (made by step 0).
  SimFid Table() const {
    SimFid fid;
    return names.Lookup(kRoot, "t", &fid) ? fid : SimFid{};
  }
  std::unique_ptr<SimStore> store;  // outlives the models
  FsNamespace names;
  TableModel tables;
  StreamFeeds feeds;
};

constexpr int kKeys = 7;
constexpr int64_t kProducer = 5;

std::string RowKey(int64_t n) { return "k" + std::to_string(n % kKeys); }

// The rows after step `step`: each step writes one key (its bytes a length
// of their own) and removes another; the row "step" tells the step.
std::map<std::string, SimRow> RowsOfStep(int64_t step) {
  std::map<std::string, SimRow> rows;
  for (int64_t s = 0; s <= step; ++s) {
    rows[RowKey(s)] = {{1, std::string(100 + static_cast<size_t>(s % 90), 'a' + s % 26)},
                       {2, std::to_string(s)}};
    rows.erase(RowKey(s + 3));
  }
  rows["step"] = {{1, std::to_string(step)}};
  return rows;
}

SimMessageRow MessageOfStep(const SimFid &table, int64_t step) {
  SimMessageRow row;
  row.table = table;
  row.feed = "m";
  row.familyId = 1;
  row.document = "message " + std::to_string(step);
  row.fields.count = 1;
  row.fields.hasProducer = true;
  row.fields.producerId = kProducer;
  row.fields.seq = step;
  return row;
}

SimFeedTablet FeedTabletOf(const SimTable &table) {
  SimFeedTablet where;
  where.cid = table.tablets.front().fid.cid;
  where.cinum = table.tablets.front().fid.cinum;
  where.uniq = table.tablets.front().fid.uniq;
  return where;
}

// Change `step` writes and removes rows, sets the tablet's split keys to
// the step's and takes a message row at offset `step`. Step 0 makes the
// table.
void Apply(KeptTables *kept, int64_t step) {
  SimStore::Change change(kept->store.get());
  if (step == 0) {
    kept->names.AddContainer(kCid, 0, 0);
    const SimFid made = kept->tables.CreateTable(kRoot, "t", kCid);
    kept->tables.Announce(made, kCaller);
  }
  const SimFid table = kept->Table();
  const std::map<std::string, SimRow> rows = RowsOfStep(step);
  SimFeedTablet where;
  kept->tables.WithTable(table, [&](SimTable &t) {
    auto written = rows.find(RowKey(step));
    t.SetRow(written->first, written->second);
    t.SetRow(RowKey(step + 3), SimRow());
    t.SetRow("step", rows.at("step"));
    t.tablets.front().splits = {"s" + std::to_string(step), "t" + std::to_string(step)};
    ++t.updateTime;
    where = FeedTabletOf(t);
  });
  int64_t offset = -1;
  kept->feeds.TakeMessageRow(where, MessageOfStep(table, step), &offset);
}

int64_t KeptStep(KeptTables &kept) {
  std::optional<SimTable> t = kept.tables.Table(kept.Table());
  if (!t || t->rows.count("step") == 0) return -1;
  return std::stoll(t->rows.at("step").at(1));
}

void ExpectStateOfStep(KeptTables &kept, int64_t step) {
  SCOPED_TRACE("step " + std::to_string(step));
  const SimFid table = kept.Table();
  std::optional<SimTable> t = kept.tables.Table(table);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->rows == RowsOfStep(step)) << "torn rows";
  ASSERT_EQ(t->tablets.size(), 1u);
  EXPECT_EQ(t->tablets.front().splits,
            (std::vector<std::string>{"s" + std::to_string(step), "t" + std::to_string(step)}));
  EXPECT_EQ(t->updateTime, static_cast<uint64_t>(step + 1));
  const std::vector<SimFeedRow> messages = kept.feeds.Rows(table, "", "");
  ASSERT_EQ(messages.size(), static_cast<size_t>(step + 1)) << "message rows";
  EXPECT_EQ(messages.back().families.front().second, "message " + std::to_string(step));
  EXPECT_EQ(messages.back().firstOffset, step);
  // The producer's window holds the step's sequence: sent again, it is
  // taken once, at its offset.
  int64_t offset = -1;
  EXPECT_EQ(kept.feeds.TakeMessageRow(FeedTabletOf(*t), MessageOfStep(table, step), &offset), 0);
  EXPECT_EQ(offset, step);
  EXPECT_EQ(kept.feeds.Rows(table, "", "").size(), messages.size());
}

// The child: changes until killed, writing each step kept to `out`.
template <typename Kept>
[[noreturn]] void ChangeUntilKilled(const std::string &dir, int out) {
  Kept kept(dir);
  if (!kept.store) _exit(3);
  for (int64_t step = KeptStep(kept) + 1;; ++step) {
    Apply(&kept, step);
    if (write(out, &step, sizeof step) != sizeof step) _exit(4);
  }
}

// Rounds of a child changing a fresh folder, killed at seeded points;
// after each kill the folder is opened again, checked to hold the state
// after one whole step not before the last one told of, and handed to
// `more` with that step.
template <typename Kept, typename More>
void KillRounds(uint32_t seed, More more) {
  std::string dir = testing::ScratchPattern("crash");
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  std::mt19937 random(seed);
  int64_t told = -1;  // the last step the child said was kept
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      ChangeUntilKilled<Kept>(dir, pipeFds[1]);
    }
    close(pipeFds[1]);
    const int64_t target = told + 1 + static_cast<int64_t>(random() % 40);
    int64_t step = told;
    while (step < target && read(pipeFds[0], &step, sizeof step) == sizeof step) {
    }
    // A seeded number of yields more: the kill lands anywhere in a change.
    for (uint32_t spins = random() % 3000; spins > 0; --spins) sched_yield();
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    ASSERT_GE(step, target) << "the child stopped telling";
    told = step;

    Kept kept(dir);
    ASSERT_TRUE(kept.store);
    ASSERT_EQ(kept.store->damage(), "");
    const int64_t found = KeptStep(kept);
    EXPECT_GE(found, told) << "a change told of is lost";
    ExpectStateOfStep(kept, found);
    more(kept, found, round);
    told = found;
  }
}

TEST(SimStoreCrashTest, AKilledClusterKeepsTheStateOfOneWholeChangeAndNoneToldOfIsLost) {
  uint32_t lastInode = 0;
  KillRounds<KeptCluster>(20240611, [&](KeptCluster &kept, int64_t found, int round) {
    // Inode numbers go on from the last one the killed cluster kept.
    SimFid dir, file, fresh;
    std::string noted;
    ASSERT_TRUE(kept.names.Lookup(kRoot, found % 2 ? "odd" : "even", &dir));
    ASSERT_TRUE(kept.names.Lookup(dir, "f", &file));
    ASSERT_EQ(kept.names.GetXattr(file, "user.tmp", &noted), 0);
    ASSERT_EQ(
        kept.names.Make(kCaller, kRoot, "fresh" + std::to_string(round), 1, 0644, "", 0, &fresh),
        0);
    EXPECT_GT(fresh.cinum, std::stoul(noted));
    EXPECT_GT(fresh.cinum, lastInode);
    lastInode = fresh.cinum;
  });
}

TEST(SimStoreCrashTest, AKilledClusterKeepsTablesAndStreamsAsAfterOneWholeChange) {
  uint32_t lastInode = 0;
  KillRounds<KeptTables>(20261228, [&](KeptTables &kept, int64_t, int) {
    // Table and tablet ids go on from the last ones the killed cluster
    // handed out.
    const SimFid table = kept.Table();
    const SimFid fresh = kept.tables.CreateTable(kRoot, "", kCid);
    EXPECT_GT(fresh.cinum, table.cinum);
    EXPECT_GT(fresh.cinum, lastInode);
    lastInode = fresh.cinum;
  });
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
