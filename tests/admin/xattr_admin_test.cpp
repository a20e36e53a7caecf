// Extended attributes by fid against the simulated file server: the list
// of a file's attributes, the reserved name that stands for its security
// policies, names refused before sending, and a cluster without file
// access-control expressions.
#include <algorithm>
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "admin_fixture.h"

namespace tesk {
namespace testing_admin {
namespace {

using testcluster::SimFid;
using testcluster::SimInode;

// Program 28 and the four procedure numbers are the keys under which the tests look up counts and
// recorded requests on the board.
constexpr int32_t kFileServer = 28;
constexpr uint16_t kSet = 148, kGet = 149, kList = 150, kRemove = 151;
constexpr char kReserved[] = "security.tesk.policy";

class XattrAdminTest : public AdminTest {
 protected:
  // Reads the policy id from the simulated inode itself, so a set or remove is checked without
  // relying on the client's own get.
  static uint32_t CompositeOfFile(const fs::FidMsg &fid) {
    SimInode inode;
    EXPECT_TRUE(names().Get(SimFid{fid.cid(), fid.cinum(), fid.uniq()}, &inode));
    return inode.compositePolicyId;
  }
  // Adds up all four attribute procedures, so a zero means that none of them was called. The zero
  // checks rely on the board starting each test without counts.
  static size_t Sent() {
    return board().Count(kFileServer, kSet) + board().Count(kFileServer, kGet) +
           board().Count(kFileServer, kList) + board().Count(kFileServer, kRemove);
  }
};

TEST_F(XattrAdminTest, ListNamesEveryAttributeOfTheFile) {
  const fs::FidMsg file = NewFile("listed");
  ASSERT_EQ(SetXAttr(client_, file, "user.one", "1", nullptr), 0);
  ASSERT_EQ(SetXAttr(client_, file, "trusted.two", "2", nullptr), 0);
  fs::ListXAttrResponse reply;
  ASSERT_EQ(ListXAttr(client_, file, &reply), 0);
  // The reply's order is not part of the check, so the names are sorted first: "trusted.two" then
  // comes before "user.one".
  std::vector<std::string> listed(reply.names().begin(), reply.names().end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"trusted.two", "user.one"}));
  fs::ListXAttrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kList).back().message));
  EXPECT_EQ(sent.node().cinum(), file.cinum());
  EXPECT_TRUE(sent.has_creds());
  EXPECT_EQ(ListXAttr(client_, file, nullptr), 0) << "the result without a reply";
  fs::FidMsg gone = file;
  // Moves the inode number far past the real file's, so that the fid names nothing; the list then
  // returns 2, ENOENT.
  gone.set_cinum(file.cinum() + 100000);
  EXPECT_EQ(ListXAttr(client_, gone, &reply), 2);
}

TEST_F(XattrAdminTest, TheReservedNameStandsForTheFilesPolicies) {
  // Both policies are registered before the set, because the attribute's value refers to them by
  // name while the inode holds one composite id for the pair.
  cluster().policies().AddPolicy(501, "x.one");
  cluster().policies().AddPolicy(502, "x.two");
  const fs::FidMsg file = NewFile("reserved");
  ASSERT_EQ(SetXAttr(client_, file, kReserved, "x.one,x.two", nullptr), 0);
  EXPECT_EQ(CompositeOfFile(file), cluster().policies().CompositeOf({501, 502}));
  fs::GetXAttrResponse reply;
  ASSERT_EQ(GetXAttr(client_, file, kReserved, &reply), 0);
  EXPECT_EQ(reply.value(), "x.one,x.two");
  EXPECT_EQ(GetXAttr(client_, file, kReserved, nullptr), 0);
  ASSERT_EQ(RemoveXAttr(client_, file, kReserved), 0);
  EXPECT_EQ(CompositeOfFile(file), 0u) << "removing it clears the policies";
  // With the policies gone, the get returns error 120 instead of succeeding with an empty value.
  EXPECT_EQ(GetXAttr(client_, file, kReserved, &reply), 120);
  EXPECT_EQ(Sent(), 0u) << "the reserved name never reaches the file server";

  // One byte shorter it is an ordinary attribute of the security space.
  const std::string_view shorter(kReserved, sizeof kReserved - 2);
  // The array has 21 bytes with its terminator, so the view covers 19: "security.tesk.polic". The
  // bytes behind it still spell the full reserved name, so this also checks that the name is
  // compared by its length and not as a C string.
  ASSERT_EQ(SetXAttr(client_, file, shorter, "v", nullptr), 0);
  EXPECT_EQ(board().Count(kFileServer, kSet), 1u);
  std::string stored;
  EXPECT_EQ(names().GetXattr(SimFid{file.cid(), file.cinum(), file.uniq()},
                             std::string(shorter), &stored),
            0);
}

TEST_F(XattrAdminTest, NamesOutsideTheNameSpacesAreRefusedBeforeSending) {
  const fs::FidMsg file = NewFile("refused");
  // The cases are no name at all, no prefix, a prefix with nothing after it, the wrong letter
  // case, a suffix on "ace" and an unknown prefix. Each gives 22, EINVAL.
  for (const char *name : {"", "tag", "user.", "ACE", "ace.x", "other.tag", "User.a"}) {
    EXPECT_EQ(GetXAttr(client_, file, name, nullptr), 22) << name;
    EXPECT_EQ(SetXAttr(client_, file, name, "v", nullptr), 22) << name;
    EXPECT_EQ(RemoveXAttr(client_, file, name), 22) << name;
  }
  EXPECT_EQ(Sent(), 0u);
  // The accepted counterparts: "ace" alone, or a known prefix with at least one character. They
  // come after the zero count because accepted names may be sent.
  for (const char *name : {"ace", "raw.a", "system.a", "security.a", "trusted.a", "user.a"}) {
    EXPECT_EQ(SetXAttr(client_, file, name, "v", nullptr), 0) << name;
  }
}

TEST_F(XattrAdminTest, AccessExpressionsOnAClusterWithoutThem) {
  const fs::FidMsg file = NewFile("aces");
  const fs::FidMsg hint = NewFile("aces.hint");
  names().SetFileAcesSupported(false);
  EXPECT_EQ(SetXAttr(client_, file, "ace", "p", nullptr), 38) << "not implemented";
  names().SetFileAcesSupported(true);
  ASSERT_EQ(SetXAttr(client_, file, "ace", "p", &hint), 0);
  fs::SetXAttrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kSet).back().message));
  EXPECT_EQ(sent.hintace().cinum(), hint.cinum());
  // The first request on record is the set that failed with 38, so that refusal came after
  // sending, unlike the refusals by name. It was made without a hint, and the field is absent
  // rather than empty.
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, kSet).front().message));
  EXPECT_FALSE(sent.has_hintace());
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
