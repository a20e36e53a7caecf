// hdfsGetAces, hdfsSetAces and hdfsDeleteAces against the simulated
// cluster: the buffer layout, merging, recursion, symbolic links and the
// refusals. Expressions use ids and the system's root user and group.
#include <cerrno>
#include <cstring>

#include "common.pb.h"
#include "hdfs/hdfs_meta.h"
#include "hdfs/hdfs_paths.h"
#include "hdfs_fixture.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::SimInode;

// Used both to script a failing attribute write and to count the writes that were sent.
constexpr uint16_t kSetXAttrProc = 148;

// Checks read the simulated cluster's stored attribute directly, so a fault in hdfsGetAces cannot
// hide one in hdfsSetAces.
class HdfsAcesTest : public HdfsTest {
 protected:
  // The stored list of a path in the model (empty when none).
  fs::FileACEs Stored(const std::string &path) {
    SimFid fid;
    SimInode inode;
    fs::FileACEs list;
    EXPECT_TRUE(Model(path, &inode, &fid)) << path;
    std::string value;
    // A failed fetch leaves the list empty, so a missing attribute and a stored empty list look
    // alike here; bytes that do not parse fail the test.
    if (names().GetXattr(fid, "ace", &value) == 0) {
      EXPECT_TRUE(list.ParseFromString(value));
    }
    return list;
  }
  // A null text means that no expression is given for that access type. The execute ACE is null in
  // each call, since the record starts zeroed.
  int Set(const std::string &path, const char *read, const char *write, int replaceAll = 0,
          int recursive = 0) {
    hdfsAceList aces{};
    aces.readAce = const_cast<char *>(read);
    aces.writeAce = const_cast<char *>(write);
    return hdfsSetAces(fs_, path.c_str(), &aces, replaceAll, recursive);
  }
  // The trace text written while a set of `path` ran, and its result.
  std::string SetTraced(const std::string &path, int *result) {
    return testing_support::TraceOf({}, [&] { *result = Set(path, "u:50001", nullptr); });
  }
  static size_t Count(const std::string &text, const std::string &line) {
    size_t n = 0;
    // The search resumes one byte after the last match, so a repeated line is counted again and a
    // check for 1 also rules out duplicates.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

TEST_F(HdfsAcesTest, SetThenGetGivesReadableTextsInTheCallersBuffer) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  char buffer[64];
  // The fill makes a stray write visible: the buffer must still start with '#' after a get that
  // finds no ACEs.
  std::memset(buffer, '#', sizeof buffer);
  hdfsAceList aces{};
  ASSERT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, sizeof buffer, &aces), 0);
  EXPECT_EQ(aces.readAce, nullptr) << "no ACEs: record untouched";
  EXPECT_EQ(buffer[0], '#');

  ASSERT_EQ(Set(file, "u:54321 | u:54322", "!g:12345"), 0);
  const fs::FileACEs stored = Stored(file);
  ASSERT_EQ(stored.aces_size(), 2);
  EXPECT_EQ(stored.aces(0).accesstype(), fs::AceRead);
  // Stored texts are in postfix order with a blank before each operand: "u:54321 | u:54322"
  // becomes " u:54321 u:54322 |", and "!g:12345" becomes " g:12345 !".
  EXPECT_EQ(stored.aces(0).ace(), " u:54321 u:54322 |");
  EXPECT_EQ(stored.aces(1).ace(), " g:12345 !");

  // "(u:54321 | u:54322)" is 19, "!g:12345" 8: 29 + 18 = 47 bytes.
  errno = 0;
  // The size asked for is each text's length plus 10, which is more than the bytes filled: 46 is
  // refused although the second text and its terminator end at 24 + 9 = 33.
  EXPECT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, 46, &aces), ERANGE);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(aces.readAce, nullptr);
  ASSERT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, 47, &aces), 0);
  EXPECT_EQ(aces.readAce, buffer);
  EXPECT_STREQ(aces.readAce, "(u:54321 | u:54322)");
  // The first text and its terminator take 20 bytes; the second starts at 24, the next multiple of
  // 8.
  EXPECT_EQ(aces.writeAce, buffer + 24);
  EXPECT_STREQ(aces.writeAce, "!g:12345");
  EXPECT_EQ(aces.executeAce, nullptr);
}

TEST_F(HdfsAcesTest, MergesWithCurrentAcesUnlessReplacingAll) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  ASSERT_EQ(Set(file, "u:50001", "u:50002"), 0);
  // With replaceAll 0 a type given as null keeps its stored ACE, while a given type replaces its
  // old expression instead of being joined to it.
  ASSERT_EQ(Set(file, nullptr, "u:50003"), 0);
  fs::FileACEs stored = Stored(file);
  ASSERT_EQ(stored.aces_size(), 2);
  EXPECT_EQ(stored.aces(0).ace(), " u:50001") << "the read ACE is kept";
  EXPECT_EQ(stored.aces(1).ace(), " u:50003") << "the write ACE is replaced";
  // With replaceAll 1 the stored list is not consulted for the missing type, so the read ACE goes
  // and the write ACE moves to index 0.
  ASSERT_EQ(Set(file, nullptr, "u:50004", 1), 0);
  stored = Stored(file);
  ASSERT_EQ(stored.aces_size(), 1);
  EXPECT_EQ(stored.aces(0).accesstype(), fs::AceWrite);
}

TEST_F(HdfsAcesTest, RecursiveSetReachesEverythingBelowOnce) {
  const std::string top = dir_ + "/top";
  ASSERT_EQ(hdfsCreateDirectory(fs_, (top + "/sub").c_str()), 0);
  WriteFile(top + "/a", 1);
  WriteFile(top + "/sub/b", 1);
  // A link back up would walk forever if directories were entered twice.
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, top.c_str(), (top + "/sub/up").c_str(), true, 0, 0755),
            0);
  // This gives only the top directory a read ACE, which the recursive set below has to merge with
  // its write ACE.
  ASSERT_EQ(Set(top, "u:50005", nullptr, 0, 0), 0);
  EXPECT_EQ(Stored(top + "/a").aces_size(), 0) << "not recursive: the directory only";
  ASSERT_EQ(Set(top, nullptr, "u:50006", 0, 1), 0);
  for (const std::string &path : {top, top + "/a", top + "/sub", top + "/sub/b"}) {
    const fs::FileACEs stored = Stored(path);
    ASSERT_EQ(stored.aces_size(), 2) << path << ": the merged list goes everywhere";
    // The children had no read ACE of their own, so finding u:50005 on them shows that the list
    // merged at the top is what is written below, not a merge made path by path.
    EXPECT_EQ(stored.aces(0).ace(), " u:50005") << path;
    EXPECT_EQ(stored.aces(1).ace(), " u:50006") << path;
  }
}

TEST_F(HdfsAcesTest, SymbolicLinksLeadToTheirTargetsAtMostEightInARow) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  ASSERT_EQ(Set(file, "u:50001", nullptr), 0);
  std::string previous = file;
  // Builds a chain in which l1 points to f, l2 to l1 and so on, so opening lN follows N links
  // before it reaches the file.
  for (int i = 1; i <= 9; ++i) {
    const std::string link = dir_ + "/l" + std::to_string(i);
    ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, previous.c_str(), link.c_str(), true, 0, 0755), 0);
    previous = link;
  }
  // Through a link the target's own ACEs are merged, not the link's.
  ASSERT_EQ(Set(dir_ + "/l1", nullptr, "u:50002"), 0);
  const fs::FileACEs stored = Stored(file);
  ASSERT_EQ(stored.aces_size(), 2);
  EXPECT_EQ(stored.aces(0).ace(), " u:50001");
  // The list went to the target; the link itself stores none.
  EXPECT_EQ(Stored(dir_ + "/l1").aces_size(), 0);
  // Eight links is the longest chain accepted; l9 needs a ninth and gives EINVAL.
  EXPECT_EQ(Set(dir_ + "/l8", nullptr, "u:50003"), 0);
  errno = 0;
  EXPECT_EQ(Set(dir_ + "/l9", nullptr, "u:50003"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  // A relative target is taken from the link's directory.
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, "f", (dir_ + "/rel").c_str(), true, 0, 0755), 0);
  char buffer[128];
  hdfsAceList aces{};
  ASSERT_EQ(hdfsGetAces(fs_, (dir_ + "/rel").c_str(), buffer, sizeof buffer, &aces), 0);
  // This is the write ACE that the set through l8 left on f.
  EXPECT_STREQ(aces.writeAce, "u:50003");
}

TEST_F(HdfsAcesTest, AFailedSetBehindLinksIsReportedForEachLink) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, file.c_str(), (dir_ + "/l1").c_str(), true, 0, 0755),
            0);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, (dir_ + "/l1").c_str(), (dir_ + "/l2").c_str(),
                                 true, 0, 0755),
            0);
  // 38 is ENOSYS on Linux; the text after link_path is the target that was tried, not the link
  // that led to it.
  const std::string line = "Returned error from recursive call: 38 link_path: ";
  board().Script(28, kSetXAttrProc, {Outcome::Status(ENOSYS)});
  int result = 0;
  std::string text = SetTraced(dir_ + "/l2", &result);
  EXPECT_EQ(result, ENOSYS);
  // Two links give two lines as the error passes back: the call for l2 names l1, and the call for
  // l1 names the file.
  EXPECT_EQ(Count(text, line + dir_ + "/l1"), 1u) << text;
  EXPECT_EQ(Count(text, line + file), 1u) << text;
  EXPECT_NE(text.find("krell.feature.fileace.support"), std::string::npos) << text;

  // The earlier script held a single outcome, so the failure is scripted again for the direct set.
  board().Script(28, kSetXAttrProc, {Outcome::Status(ENOSYS)});
  text = SetTraced(file, &result);
  EXPECT_EQ(result, ENOSYS);
  EXPECT_EQ(Count(text, "Returned error from recursive call"), 0u) << "no link: " << text;

  // A link that leads nowhere: the failed look-up of its target counts too.
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, (dir_ + "/none").c_str(), (dir_ + "/l3").c_str(),
                                 true, 0, 0755),
            0);
  text = SetTraced(dir_ + "/l3", &result);
  EXPECT_EQ(result, ENOENT);
  // 2 is ENOENT, here from looking up the target, before any attribute could be written.
  EXPECT_EQ(Count(text, "Returned error from recursive call: 2 link_path: " + dir_ + "/none"), 1u)
      << text;
}

TEST_F(HdfsAcesTest, ASetDropsTheCachedPathsAtAndBelowIt) {
  ManualClock frozen;  // cached paths do not expire during the test
  ScopedClockOverride use(frozen);
  const std::string top = dir_ + "/top";
  const std::string file = top + "/sub/f";
  ASSERT_EQ(hdfsCreateDirectory(fs_, (top + "/sub").c_str()), 0);
  WriteFile(file, 1);
  const std::string other = dir_ + "/other";
  WriteFile(other, 1);
  // Asking for path info fills the fid cache. The look-ups before the set prove both entries are
  // there, so a later miss can only come from the set.
  for (const std::string &path : {file, other}) {
    hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
    ASSERT_NE(info, nullptr) << path;
    hdfsFreeFileInfo(info, 1);
  }
  CallClient client(fs_->parts);
  FidCache &cache = client->Ops().caches().fidCache();
  PlainFid fid;
  ASSERT_TRUE(cache.Lookup(file, &fid, nullptr));
  ASSERT_TRUE(cache.Lookup(other, &fid, nullptr));
  ASSERT_EQ(Set(top, "u:50001", nullptr), 0);
  EXPECT_FALSE(cache.Lookup(file, &fid, nullptr)) << "below the directory the set changed";
  // A path outside the changed directory keeps its entry, so the set does not simply empty the
  // cache.
  EXPECT_TRUE(cache.Lookup(other, &fid, nullptr));
}

TEST_F(HdfsAcesTest, DeleteRemovesAllAces) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  errno = 0;
  // Deleting where nothing is stored is an error. Unlike get and set, which return the error
  // number itself, delete returns -1 and leaves the number in errno.
  EXPECT_EQ(hdfsDeleteAces(fs_, file.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(Set(file, "u:50001", "u:50002"), 0);
  EXPECT_EQ(hdfsDeleteAces(fs_, file.c_str()), 0);
  EXPECT_EQ(Stored(file).aces_size(), 0);
}

TEST_F(HdfsAcesTest, Refusals) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  char buffer[64];
  hdfsAceList aces{};
  errno = 0;
  EXPECT_EQ(hdfsGetAces(nullptr, file.c_str(), buffer, 64, &aces), EBADF);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(hdfsSetAces(nullptr, file.c_str(), &aces, 0, 0), EBADF);
  EXPECT_EQ(hdfsDeleteAces(nullptr, file.c_str()), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(hdfsGetAces(fs_, "", buffer, 64, &aces), EINVAL);
  EXPECT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, 64, nullptr), EINVAL);
  EXPECT_EQ(hdfsGetAces(fs_, file.c_str(), nullptr, 64, &aces), EINVAL);
  EXPECT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, 0, &aces), EINVAL);
  EXPECT_EQ(hdfsSetAces(fs_, file.c_str(), nullptr, 0, 0), EINVAL);
  // The record is valid but its texts are all null, which is refused rather than taken as a
  // request to clear the list.
  EXPECT_EQ(hdfsSetAces(fs_, file.c_str(), &aces, 0, 0), EINVAL) << "no expression at all";
  EXPECT_EQ(hdfsDeleteAces(fs_, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  // Taken before the bad expressions; the equal count after them shows they are refused before any
  // attribute write is sent.
  const size_t before = Calls(kSetXAttrProc);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Set(file, "u:50001 &", nullptr), EINVAL);
  EXPECT_EQ(Set(file, "p & u:50001", nullptr), EINVAL) << "p is never stored unchecked";
  EXPECT_EQ(Set(file, "!!u:50001", nullptr), EINVAL);
  // A well-formed expression with an unknown user fails in the name look-up, hence ENOENT and not
  // EINVAL.
  EXPECT_EQ(Set(file, "u:no-such-user-anywhere", nullptr), ENOENT);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Calls(kSetXAttrProc), before);
  EXPECT_EQ(Set(dir_ + "/none", "u:50001", nullptr), ENOENT);

  board().Script(28, kSetXAttrProc, {Outcome::Status(ENOSYS)});
  EXPECT_EQ(Set(file, "u:50001", nullptr), ENOSYS) << "file ACEs are not enabled";
  // A stored list that does not parse is reported, never overwritten.
  SimFid fid;
  SimInode inode;
  ASSERT_TRUE(Model(file, &inode, &fid));
  ASSERT_EQ(names().SetXattr(fid, "ace", "\xff\xff\xff"), 0);
  // A set without replaceAll needs the stored list for its merge, so it stops at the unreadable
  // one with EIO.
  EXPECT_EQ(Set(file, "u:50001", nullptr), EIO);
  EXPECT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, 64, &aces), EIO);
  fs::FileACEs bad;
  fs::FileACE *ace = bad.add_aces();
  ace->set_accesstype(fs::AceRead);
  ace->set_ace("p&u:1");
  // This list parses as a message, but its expression is not in the stored postfix form, so the
  // get fails one stage later, with the same EIO and the record still null.
  ASSERT_EQ(names().SetXattr(fid, "ace", bad.SerializeAsString()), 0);
  EXPECT_EQ(hdfsGetAces(fs_, file.c_str(), buffer, 64, &aces), EIO);
  EXPECT_EQ(aces.readAce, nullptr);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
