// Extended-attribute names, path components, path-walk replies, link
// targets and listing page sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fs/path_walk_rules.h"
#include "fs/readdir_rules.h"
#include "fs/xattr_name.h"
#include "fswire/protoc_runner.h"

namespace tesk {
namespace {

TEST(FsXAttrName, ClassifiesByNameSpace) {
  const struct {
    const char *name;
    int result;
    fs::XAttrType type;
  } cases[] = {
      {"ace", 0, fs::XAttrTypeACE},
      {"user.a", 0, fs::XAttrTypeUser},
      {"raw.b", 0, fs::XAttrTypeRaw},
      {"system.posix_acl_access", 0, fs::XAttrTypeSystem},
      {"trusted.x.y", 0, fs::XAttrTypeTrusted},
      {"security.selinux", 0, fs::XAttrTypeSecurity},
      {"acex", EINVAL, fs::XAttrTypeACE},
      {"aces", EINVAL, fs::XAttrTypeACE},
      {"user", EINVAL, fs::XAttrTypeACE},
      {"user.", EINVAL, fs::XAttrTypeACE},
      {"other.a", EINVAL, fs::XAttrTypeACE},
      {"User.a", EINVAL, fs::XAttrTypeACE},
      {".a", EINVAL, fs::XAttrTypeACE},
      {"", EINVAL, fs::XAttrTypeACE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::XAttrType type = fs::XAttrTypeACE;
    EXPECT_EQ(ClassifyXAttrName(c.name, &type), c.result);
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
    }
  }
}

TEST(FsXAttrName, PolicyAttributeIsRecognised) {
  EXPECT_TRUE(IsPolicyXAttrName("security.tesk.policy"));
  EXPECT_FALSE(IsPolicyXAttrName("security.tesk.policy2"));
  EXPECT_FALSE(IsPolicyXAttrName("security.tesk"));
}

TEST(FsPathRules, SplitsPathsIntoComponents) {
  const struct {
    const char *path;
    std::vector<std::string> components;
  } cases[] = {
      {"/", {"."}},
      {"", {"."}},
      {"///", {"."}},
      {"/a/b/c", {"a", "b", "c"}},
      {"a//b///c/", {"a", "b", "c"}},
      {"/a/./..", {"a", ".", ".."}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SplitPathComponents(c.path), c.components);
  }
}

TEST(FsPathRules, ReadsWalkReplies) {
  const struct {
    const char *name;
    int status;
    int walkstatus;  // 0: field absent
    int results;
    WalkOutcome outcome;
    int error;
  } cases[] = {
      {"absent status field reads done", 0, 0, 1, WalkOutcome::kDone, 0},
      {"done", 0, fs::WalkDone, 2, WalkOutcome::kDone, 0},
      {"symlink", 0, fs::WalkAbortedAtSymlink, 1, WalkOutcome::kFollowSymlink, 0},
      {"volume link", 0, fs::WalkAbortedAtVolLink, 1, WalkOutcome::kFollowVolumeLink, 0},
      {"container", 0, fs::WalkAbortedAtContainer, 3, WalkOutcome::kContinueInContainer, 0},
      {"bucket", 0, fs::WalkAbortedAtS3Bucket, 1, WalkOutcome::kStopAtBucket, 0},
      {"error with status 0", 0, fs::WalkAbortedOnError, 1, WalkOutcome::kFailed, EINVAL},
      {"status wins", 2, fs::WalkDone, 1, WalkOutcome::kFailed, 2},
      {"no result to act on", 0, fs::WalkDone, 0, WalkOutcome::kFailed, EINVAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::PathWalkPlusResponse reply;
    reply.set_status(c.status);
    if (c.walkstatus != 0) reply.set_walkstatus(fs::PathWalkStatus(c.walkstatus));
    for (int i = 0; i < c.results; ++i) reply.add_results();
    const WalkReading reading = ReadPathWalkReply(reply);
    EXPECT_EQ(reading.outcome, c.outcome);
    EXPECT_EQ(reading.status, c.error);
  }
}

TEST(FsPathRules, UndeclaredWalkStatusFails) {
  // Field 2 holds 7, which PathWalkStatus does not declare: the field reads
  // as WalkDone, but the walk must not take the result for the named file.
  fs::PathWalkPlusResponse reply;
  ASSERT_TRUE(reply.ParseFromString(testing::FromHex("08 00 10 07 1a 00")));
  ASSERT_EQ(reply.walkstatus(), fs::WalkDone);
  WalkReading reading = ReadPathWalkReply(reply);
  EXPECT_EQ(reading.outcome, WalkOutcome::kFailed);
  EXPECT_EQ(reading.status, EINVAL);
  // Other unknown fields do not matter.
  ASSERT_TRUE(reply.ParseFromString(testing::FromHex("08 00 1a 00 a0 06 07")));
  reading = ReadPathWalkReply(reply);
  EXPECT_EQ(reading.outcome, WalkOutcome::kDone);
}

TEST(FsPathRules, LinkTargetIsCutAndTerminated) {
  const struct {
    const char *target;
    size_t room;
    const char *copied;
  } cases[] = {
      {"/a/b", 10, "/a/b"},
      {"/a/b", 5, "/a/b"},
      {"/a/b", 4, "/a/"},
      {"/a/b", 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.room);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    const size_t n = CopyLinkTarget(c.target, buffer, c.room);
    EXPECT_STREQ(buffer, c.copied);
    EXPECT_EQ(n, std::strlen(c.copied));
    EXPECT_EQ(buffer[c.room], '#');  // nothing beyond the room
  }
  char untouched = '#';
  EXPECT_EQ(CopyLinkTarget("/a", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(FsReaddirRules, PageSizes) {
  EXPECT_EQ(ReaddirCount(0), 16384u);
  EXPECT_EQ(ReaddirCount(5000), 5000u);
  std::vector<uint32_t> full{kReaddirFirstLimit};
  while (full.size() < 4) full.push_back(NextReaddirLimit(full.back()));
  EXPECT_EQ(full, (std::vector<uint32_t>{65536, 262144, 1048576, 1048576}));
  EXPECT_EQ(NextReaddirLimit(300000), 1048576u);
  EXPECT_EQ(NextReaddirLimit(4000000000u), 1048576u);  // no wrap-around
}

}  // namespace
}  // namespace tesk
