// The store of a cluster on a data folder, killed with SIGKILL at seeded
// points: a child process changes a namespace and its file data, several
// records per change (a rename between directories, a file made and one
// removed, pages rewritten, the size and attributes), and tells the parent
// of each change once it is kept, as a server answers; the parent kills
// it, opens the folder again and finds the state after exactly one of the
// changes, none before the last one told of, nothing torn. A child started
// again on the folder continues from there.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "support/scratch_folder.h"
#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store.h"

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
  const std::string bytes = BytesOf(step);
  kept->files.Truncate(file, 0);
  kept->files.Write(file, 0, bytes);
  const uint64_t size = bytes.size();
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

// The child: changes until killed, writing each step kept to `out`.
[[noreturn]] void ChangeUntilKilled(const std::string &dir, int out) {
  KeptCluster kept(dir);
  if (!kept.store) _exit(3);
  for (int64_t step = KeptStep(kept) + 1;; ++step) {
    Apply(&kept, step);
    if (write(out, &step, sizeof step) != sizeof step) _exit(4);
  }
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
  const std::string bytes = BytesOf(step);
  EXPECT_EQ(inode.size, bytes.size());
  EXPECT_EQ(kept.files.Size(file), bytes.size());
  EXPECT_TRUE(kept.files.Contents(file) == bytes) << "torn file data";
}

TEST(SimStoreCrashTest, AKilledClusterKeepsTheStateOfOneWholeChangeAndNoneToldOfIsLost) {
  std::string dir = testing::ScratchPattern("crash");
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  std::mt19937 random(20240611);
  int64_t told = -1;  // the last step the child said was kept
  uint32_t lastInode = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      ChangeUntilKilled(dir, pipeFds[1]);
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

    KeptCluster kept(dir);
    ASSERT_TRUE(kept.store);
    const int64_t found = KeptStep(kept);
    EXPECT_GE(found, told) << "a change told of is lost";
    ExpectStateOfStep(kept, found);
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
    told = found;
  }
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
