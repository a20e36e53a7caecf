// Extended-attribute names, path components, path-walk replies, link
// targets and listing page sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fs/path_walk_rules.h"
#include "fs/readdir_rules.h"
#include "fs/xattr_name.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

// The name "ace" must match as a whole. The other name spaces need their prefix, a dot and at
// least one character after it, so "user" and "user." are both refused. Case matters throughout:
// "ACE" and "User.a" give 0.
TEST(FsXAttrName, ClassifiesByNameSpace) {
  const struct {
    const char *name;
    int code;  // 0: refused
  } cases[] = {
      {"ace", fs::XAttrTypeACE},
      {"user.a", fs::XAttrTypeUser},
      {"raw.b", fs::XAttrTypeRaw},
      {"system.posix_acl_access", fs::XAttrTypeSystem},
      {"trusted.x.y", fs::XAttrTypeTrusted},
      {"security.selinux", fs::XAttrTypeSecurity},
      {"acex", 0},
      {"aces", 0},
      {"ACE", 0},
      {"ace.x", 0},
      {"user", 0},
      {"user.", 0},
      {"other.a", 0},
      {"User.a", 0},
      {".a", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ValidateXAttrName(c.name), c.code) << c.name;
  }
  EXPECT_EQ(fs::XAttrTypeACE, 'A') << "callers read the code as the name space's letter";
  EXPECT_EQ(fs::XAttrTypeSecurity, 's');
}

// Only the exact name is reserved; a longer name, a shorter one and a parent prefix are ordinary
// names.
TEST(FsXAttrName, PolicyAttributeIsRecognised) {
  EXPECT_TRUE(IsReservedXAttrName("security.tesk.policy"));
  EXPECT_FALSE(IsReservedXAttrName("security.tesk.policy2"));
  EXPECT_FALSE(IsReservedXAttrName("security.tesk"));
  // The view covers 19 of the 20 characters, ending in "polic". The character after its end would
  // complete the name, so the comparison must respect the view's length and not look for a
  // terminating zero.
  EXPECT_FALSE(IsReservedXAttrName(std::string_view("security.tesk.policy", 19)));
}

// Runs of slashes count as one separator, and leading or trailing slashes add no component. A path
// without components becomes ".", so the caller has at least one name to look up. "." and ".." are
// passed on as they are, not resolved.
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

// The status is judged first: a non-zero one is returned unchanged, whatever the walk status says.
// With status 0, a reply that reports an error or brings no result still has to fail, and EINVAL
// stands in for the missing error number.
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
    // Zero leaves the field unset, which must read like WalkDone.
    if (c.walkstatus != 0) reply.set_walkstatus(fs::PathWalkStatus(c.walkstatus));
    // Empty results will do, since the rows differ only in how many there are.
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
  // 1a 00 adds one empty result, so the failure below comes from the walk status and not from a
  // reply without results.
  ASSERT_TRUE(reply.ParseFromString(testing::HexToBytes("08 00 10 07 1a 00")));
  // The typed accessor alone cannot tell this reply from a finished walk; the difference lies only
  // in the unknown fields.
  ASSERT_EQ(reply.walkstatus(), fs::WalkDone);
  WalkReading reading = ReadPathWalkReply(reply);
  EXPECT_EQ(reading.outcome, WalkOutcome::kFailed);
  EXPECT_EQ(reading.status, EINVAL);
  // Other unknown fields do not matter.
  ASSERT_TRUE(reply.ParseFromString(testing::HexToBytes("08 00 1a 00 a0 06 07")));
  // The second parse cleared the message first, so the 7 in field 2 is gone. The tag a0 06 is 800,
  // field 100, which has no bearing on the walk.
  reading = ReadPathWalkReply(reply);
  EXPECT_EQ(reading.outcome, WalkOutcome::kDone);
}

// The room includes the terminating zero. "/a/b" has four characters, so a room of 5 holds it
// whole, while a room of 4 keeps "/a/" and the zero. The result is the length copied, without the
// zero.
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
    // Must stay larger than the largest room in the table, because the byte just past the room is
    // read below.
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    const size_t n = CopyLinkTarget(c.target, buffer, c.room);
    EXPECT_STREQ(buffer, c.copied);
    EXPECT_EQ(n, std::strlen(c.copied));
    EXPECT_EQ(buffer[c.room], '#');  // nothing beyond the room
  }
  // With no room at all not even the terminating zero may be written.
  char untouched = '#';
  EXPECT_EQ(CopyLinkTarget("/a", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

// A count of 0 asks for the default of 16384. The limit grows fourfold per page until it reaches
// 1048576 and stays there: 65536, 262144, 1048576, 1048576.
TEST(FsReaddirRules, PageSizes) {
  EXPECT_EQ(ReaddirCount(0), 16384u);
  EXPECT_EQ(ReaddirCount(5000), 5000u);
  std::vector<uint32_t> full{kReaddirFirstLimit};
  while (full.size() < 4) full.push_back(NextReaddirLimit(full.back()));
  EXPECT_EQ(full, (std::vector<uint32_t>{65536, 262144, 1048576, 1048576}));
  // Four times 300000 would be 1200000, so the cap applies at once.
  EXPECT_EQ(NextReaddirLimit(300000), 1048576u);
  EXPECT_EQ(NextReaddirLimit(4000000000u), 1048576u);  // no wrap-around
}

// The same options go to all four kinds, and the expected text shows which of them each kind
// passes on. The count of 5000 reaches only kFull and kShort, the others send 16384; flag10 goes
// out only with kShort, and kRecursiveRemoval sends flag3 as false although the caller set it.
TEST(FsReaddirRules, EachKindOfListingSendsItsOptions) {
  fs::FidMsg parent;
  parent.set_cid(5);
  fs::CredentialsMsg creds;
  ListingOptions options;
  options.flag3 = true;
  options.flag8 = true;
  options.flag10 = true;
  options.count = 5000;
  const struct {
    ListingKind kind;
    const char *text;
  } cases[] = {
      {ListingKind::kFull,
       "parent {\n  cid: 5\n}\ncookie: 0\nflag3: true\nflag4: true\ncount: 5000\n"
       "num6: 65536\ncreds {\n}\nflag8: true\n"},
      {ListingKind::kShort,
       "parent {\n  cid: 5\n}\ncookie: 0\nflag3: true\nflag4: false\ncount: 5000\n"
       "num6: 65536\ncreds {\n}\nflag8: true\nflag10: true\nflag11: false\n"},
      {ListingKind::kRecursiveRemoval,
       "parent {\n  cid: 5\n}\ncookie: 0\nflag3: false\nflag4: false\ncount: 16384\n"
       "num6: 65536\ncreds {\n}\n"},
      {ListingKind::kAsync,
       "parent {\n  cid: 5\n}\ncookie: 0\nflag3: true\nflag4: true\ncount: 16384\n"
       "num6: 65536\ncreds {\n}\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.kind));
    fs::ReaddirRequest request;
    FillReaddirRequest(c.kind, parent, 0, options, creds, &request);
    // The text form lists a field that was set to false but leaves out one that was never set, so
    // it tells "flag4: false" from no flag4 at all.
    EXPECT_EQ(testing::ProtocDecode("tesk.fs.ReaddirRequest", request.SerializeAsString()),
              c.text);
  }
}

TEST(FsReaddirRules, LaterPagesContinueAndGrowTheLimit) {
  const struct {
    ListingKind kind;
    // Zero means the caller gave no limit, and the first page uses 65536.
    uint32_t callerLimit;
    std::vector<uint32_t> limits;
  } cases[] = {
      {ListingKind::kFull, 0, {65536, 262144, 1048576, 1048576}},
      {ListingKind::kAsync, 300000, {300000, 1048576, 1048576}},
      {ListingKind::kShort, 0, {65536, 65536, 65536}},
      {ListingKind::kRecursiveRemoval, 0, {65536, 65536}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.kind));
    ListingOptions options;
    options.limit = c.callerLimit;
    // One request serves all pages: it is filled once, and later pages change the cookie and, for
    // kFull and kAsync, the limit.
    fs::ReaddirRequest request;
    FillReaddirRequest(c.kind, fs::FidMsg(), 0, options, fs::CredentialsMsg(), &request);
    std::vector<uint32_t> limits{request.num6()};
    // The first limit is already recorded, so a row with four limits advances three times, with
    // the cookies 100, 200 and 300.
    for (uint64_t cookie = 1; limits.size() < c.limits.size(); ++cookie) {
      AdvanceReaddirRequest(c.kind, cookie * 100, &request);
      EXPECT_EQ(request.cookie(), cookie * 100);
      limits.push_back(request.num6());
    }
    EXPECT_EQ(limits, c.limits);
  }
}

}  // namespace
}  // namespace tesk
