// The simulated file server's answers, with requests encoded and answers
// decoded by Debian's protoc, so its own small wire code is checked against
// an encoder nobody here wrote.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/clock.h"
#include "support/protoc_tool.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/programs/file_server.h"

namespace tesk {
namespace testcluster {
namespace {

using testing::ProtocDecode;
using testing::ProtocEncode;

// Holds a small tree for the tests to query: container 2049, whose root belongs to 10:20, then
// dir, then file, which belongs to 11:21. The differing owners and modes let a reply show which
// inode it was built from. gtest makes a new fixture for each test, so a change made in one does
// not reach the next.
class FileServerProgramTest : public ::testing::Test {
 protected:
  FileServerProgramTest() : override_(clock_), program_(&names_) {
    root_ = names_.AddContainer(2049, 10, 20);
    dir_ = names_.Add(root_, "dir", 2, 10, 20, 0750);
    file_ = names_.Add(dir_, "file", 1, 11, 21, 0640);
  }

  // The three times as protoc prints them, in seconds after 1700000000.
  static std::string Times(int atime, int mtime, int ctime) {
    std::string out;
    const std::pair<const char *, int> times[] = {{"atime", atime}, {"mtime", mtime},
                                                  {"ctime", ctime}};
    for (const auto &[name, seconds] : times) {
      // The indentation is part of the expected text, since the times are printed nested inside
      // attr. With mtime 7 the seconds line reads 1700000007. The tenthmillis stay 0 because the
      // tests advance the clock by whole seconds.
      out += std::string("  ") + name + " {\n    seconds: " + std::to_string(1700000000 + seconds) +
             "\n    tenthmillis: 0\n  }\n";
    }
    return out;
  }

  // Encodes the request, serves it and returns the reply in protoc's text form, so that a test can
  // compare whole messages as strings.
  std::string Call(uint16_t procedure, const std::string &type, const std::string &text,
                   const std::string &replyType) {
    Answer answer;
    // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(program_.Serve(procedure, ProtocEncode(type, text), "", &answer));
    return ProtocDecode(replyType, answer.message);
  }

  // Times the namespace stamps come from the library clock: 1700000000 s.
  ManualClock clock_;
  // Members are made in the order they are declared, so the override stands before the constructor
  // body adds inodes, and it is gone again before clock_ is destroyed.
  ScopedClockOverride override_;
  FsNamespace names_;
  FileServerProgram program_;
  SimFid root_, dir_, file_;
};

// The second case differs from the root's fid in uniq alone, 3 instead of 2, and gets 2 (ENOENT):
// a cinum by itself does not name an inode. The third carries no node and gets 22 (EINVAL). Modes
// print in decimal, so 493 is 0755.
TEST_F(FileServerProgramTest, GetattrAnswersKnownFilesAndNotFoundForOthers) {
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"node { cid: 2049 cinum: 16 uniq: 2 }",
       "status: 0\nattr {\n  type: FTDirectory\n  mode: 493\n  nlink: 2\n  uid: 10\n  gid: 20\n"
       "  filesize: 0\n  compress: false\n" + Times(0, 0, 0) +
           "  replication: 3\n  datainprimaryfid: false\n  compositepolicyid: 0\n}\n"},
      {"node { cid: 2049 cinum: 16 uniq: 3 }", "status: 2\n"},
      {"creds { uid: 5 }", "status: 22\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Call(kGetattrProc, "tesk.fs.GetattrRequest", c.request, "tesk.fs.GetattrResponse"),
              c.reply)
        << c.request;
  }
}

TEST_F(FileServerProgramTest, SetattrChangesWhatItCarries) {
  const std::string fid = "node { cid: 2049 cinum: " + std::to_string(file_.cinum) +
                          " uniq: " + std::to_string(file_.uniq) + " }";
  // Every reply carries the whole attributes: a change stamps the change
  // time, and "modification time now" the modification time.
  clock_.Advance(5'000'000'000);
  // Mode 384 is 0600 in octal. The uid is left out of the request and must stay 11, while the
  // clock's 5 seconds show up in ctime alone.
  EXPECT_EQ(Call(kSetattrProc, "tesk.fs.SetattrRequest", fid + " sattr { mode: 384 gid: 7 }",
                 "tesk.fs.SetattrResponse"),
            "status: 0\nattr {\n  type: FTRegular\n  mode: 384\n  nlink: 1\n  uid: 11\n"
            "  gid: 7\n  filesize: 0\n  compress: false\n" + Times(0, 0, 5) +
                "  replication: 3\n  datainprimaryfid: false\n  compositepolicyid: 0\n}\n");
  // Two more seconds make 7 in total, which mtime and ctime must now both show.
  clock_.Advance(2'000'000'000);
  EXPECT_EQ(Call(kSetattrProc, "tesk.fs.SetattrRequest", fid + " sattr { mtimenow: true }",
                 "tesk.fs.SetattrResponse"),
            "status: 0\nattr {\n  type: FTRegular\n  mode: 384\n  nlink: 1\n  uid: 11\n"
            "  gid: 7\n  filesize: 0\n  compress: false\n" + Times(0, 7, 7) +
                "  replication: 3\n  datainprimaryfid: false\n  compositepolicyid: 0\n}\n");
  // Reads the inode from the namespace itself, so the change is known to be stored and not merely
  // echoed in the reply.
  SimInode inode;
  ASSERT_TRUE(names_.Get(file_, &inode));
  EXPECT_EQ(inode.mode, 0600u);
  EXPECT_EQ(inode.uid, 11u);
  // The file's security policies travel as field 31 of the change.
  EXPECT_EQ(Call(kSetattrProc, "tesk.fs.SetattrRequest", fid + " sattr { num31: 7001 }",
                 "tesk.fs.SetattrResponse"),
            "status: 0\nattr {\n  type: FTRegular\n  mode: 384\n  nlink: 1\n  uid: 11\n"
            "  gid: 7\n  filesize: 0\n  compress: false\n" + Times(0, 7, 7) +
                "  replication: 3\n  datainprimaryfid: false\n  compositepolicyid: 7001\n}\n");
  ASSERT_TRUE(names_.Get(file_, &inode));
  EXPECT_EQ(inode.compositePolicyId, 7001u);
}

TEST_F(FileServerProgramTest, PathWalkReturnsEachComponentUntilOneIsMissing) {
  const std::string walked = Call(kPathWalkPlusProc, "tesk.fs.PathWalkPlusRequest",
                                  "parent { cid: 2049 cinum: 16 uniq: 2 } components: \"dir\" "
                                  "components: \"file\" creds { uid: 10 }",
                                  "tesk.fs.PathWalkPlusResponse");
  EXPECT_NE(walked.find("status: 0\nwalkstatus: WalkDone\n"), std::string::npos) << walked;
  EXPECT_NE(walked.find("cinum: " + std::to_string(file_.cinum)), std::string::npos) << walked;
  const std::string missing = Call(kPathWalkPlusProc, "tesk.fs.PathWalkPlusRequest",
                                   "parent { cid: 2049 cinum: 16 uniq: 2 } components: \"dir\" "
                                   "components: \"nope\" creds { uid: 10 }",
                                   "tesk.fs.PathWalkPlusResponse");
  // Position 0 means the reply begins with this text. The results that follow the error show that
  // a walk which fails at "nope" still returns what it has.
  EXPECT_EQ(missing.find("status: 2\nwalkstatus: WalkAbortedOnError\nresults {"), 0u) << missing;
}

TEST_F(FileServerProgramTest, ScriptedStatusesAreWellFormedRepliesOfServedProceduresOnly) {
  // The decoded text must be the status line and nothing else, so a scripted failure carries no
  // attributes.
  for (int32_t status : {3, 19, 40, 42, 116, 119, 20022, 20028}) {
    Answer answer;
    ASSERT_TRUE(program_.ServeStatus(kGetattrProc, "", status, &answer));
    EXPECT_EQ(ProtocDecode("tesk.fs.GetattrResponse", answer.message),
              "status: " + std::to_string(status) + "\n");
  }
  Answer answer;
  // No procedure 99 is served, so both entry points return false instead of making up a reply.
  EXPECT_FALSE(program_.ServeStatus(99, "", 3, &answer));
  EXPECT_FALSE(program_.Serve(99, "", "", &answer));
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
