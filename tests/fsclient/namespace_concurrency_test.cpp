// Many threads creating, listing and removing names in one directory
// through one client: every operation succeeds, every listing holds the
// names its thread still owns, and nothing is left at the end.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

TEST_F(NamespaceTest, ThreadsCreateListAndRemoveInOneDirectory) {
  constexpr int kThreads = 8;
  constexpr int kFiles = 60;
  ASSERT_EQ(MkdirP("/shared"), 0);
  PlainFid dir;
  ASSERT_EQ(Resolve("/shared", &dir), 0);
  // Workers count failures here because a failed ASSERT would only leave the lambda it is in; the
  // main thread checks the total after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; the other captures refer to
    // locals that live until the joins.
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        const std::string path = "/shared/" + name;
        int err = 0;
        Inode *inode =
            ops_->Create(dir, name, 0644, std::nullopt, path.c_str(), &err, nullptr, nullptr);
        if (inode == nullptr || err != 0) ++failures;
        if (inode != nullptr) ops_->inodes().Release(inode);
        // Kept even when the create failed, so one lost file can count again at the listing and
        // the unlink.
        mine.push_back(name);
        PlainFid fid;
        if (ops_->Lookupfid(path, &fid, nullptr, true, nullptr, nullptr) != 0) ++failures;
        // Runs at i = 9, 19, ... 59. Halving rounds down: 10 names held become 5, then 15 become
        // 8, and after the last round 10 remain for the loop below.
        if (i % 10 == 9) {
          std::vector<DirEntry> listed;
          if (ops_->Readdirplus(dir, "/shared", &listed, ReaddirplusOptions{}, nullptr) != 0) {
            ++failures;
          }
          std::set<std::string> names;
          for (const DirEntry &e : listed) names.insert(std::string(e.attr.Name()));
          // Only this thread's names are certain to be listed; those of other threads come and go
          // meanwhile.
          for (const std::string &n : mine) {
            if (names.count(n) == 0) ++failures;
          }
          // Remove half of what this thread holds.
          for (size_t k = 0; k < mine.size() / 2; ++k) {
            if (ops_->Unlink(dir, mine[k]) != 0) ++failures;
            ops_->ForgetPath("/shared/" + mine[k]);
          }
          mine.erase(mine.begin(), mine.begin() + static_cast<long>(mine.size() / 2));
        }
      }
      for (const std::string &n : mine) {
        if (ops_->Unlink(dir, n) != 0) ++failures;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<DirEntry> left;
  ASSERT_EQ(ops_->Readdirplus(dir, "/shared", &left, ReaddirplusOptions{}, nullptr), 0);
  EXPECT_TRUE(left.empty());
  // Also proves the directory empty, as rmdir refuses one with entries.
  EXPECT_EQ(RmdirP("/shared"), 0);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
