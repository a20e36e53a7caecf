// Extended attributes by fid and the size of a fid's container, against
// the simulated file server: what each request carries, what comes back,
// and the statuses the callers react to.
#include <cerrno>
#include <string>

#include "fs/ops/xattr_calls.h"
#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::Outcome;
using testcluster::SimCaller;
using testcluster::SimFid;

// Procedure numbers the tests pass, together with 28, to the switchboard to script, count or fetch
// requests.
constexpr uint16_t kContainerStatProc = 64, kSetXAttrProc = 148, kGetXAttrProc = 149,
                   kRemoveXAttrProc = 151;

class XattrCallsTest : public NamespaceTest {
 protected:
  void SetUp() override {
    NamespaceTest::SetUp();
    // Each test starts with its own file "f"; its three id fields are copied into fid_ so the
    // model's calls and the client's calls name the same inode.
    ASSERT_EQ(names().Make(SimCaller{}, SimFid{kRootCid, 16, 2}, "f", 1, 0644, "", 0, &file_), 0);
    fid_ = PlainFid{file_.cid, file_.cinum, file_.uniq};
  }
  SimFid file_;
  PlainFid fid_;
};

TEST_F(XattrCallsTest, SetsReadsAndRemovesOneAttribute) {
  // The length is explicit because the value holds a zero byte: built from the literal alone, the
  // string would end after "v", and the test would miss truncation.
  const std::string value("v\0\xff with bytes", 14);
  ASSERT_EQ(SetXAttr(client_, fid_, "user.tag", value, nullptr), 0);
  fs::SetXAttrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(28, kSetXAttrProc).back().message));
  EXPECT_EQ(sent.name(), "user.tag");
  EXPECT_EQ(sent.value(), value);
  EXPECT_EQ(sent.node().cinum(), fid_.cinum);
  EXPECT_TRUE(sent.has_creds()) << "every request carries the caller";
  EXPECT_FALSE(sent.has_hintace());

  std::string got;
  ASSERT_EQ(GetXAttr(client_, fid_, "user.tag", &got), 0);
  EXPECT_EQ(got, value);
  EXPECT_EQ(GetXAttr(client_, fid_, "user.other", &got), 61) << "no such attribute";

  ASSERT_EQ(RemoveXAttr(client_, fid_, "user.tag"), 0);
  // Removing an absent attribute gives ENOENT, while reading one gives 61, so callers must handle
  // the two differently.
  EXPECT_EQ(RemoveXAttr(client_, fid_, "user.tag"), ENOENT);
  EXPECT_EQ(GetXAttr(client_, fid_, "user.tag", &got), 61);
}

TEST_F(XattrCallsTest, RefusesNamesOutsideTheNameSpacesWithoutSending) {
  std::string got;
  // In turn: empty, no prefix, a prefix with nothing after it, an unknown prefix, and a bare word
  // that is not accepted, unlike "ace" below.
  for (const char *name : {"", "tag", "user.", "other.tag", "acl"}) {
    EXPECT_EQ(GetXAttr(client_, fid_, name, &got), EINVAL) << name;
    EXPECT_EQ(SetXAttr(client_, fid_, name, "v", nullptr), EINVAL) << name;
    EXPECT_EQ(RemoveXAttr(client_, fid_, name), EINVAL) << name;
  }
  // Checked before the "ace" call, which does send a request and would make the sum 1.
  EXPECT_EQ(Calls(kGetXAttrProc) + Calls(kSetXAttrProc) + Calls(kRemoveXAttrProc), 0u);
  EXPECT_EQ(SetXAttr(client_, fid_, "ace", "p", nullptr), 0);
}

TEST_F(XattrCallsTest, PassesServerStatusesThrough) {
  // One scripted outcome serves one call, so the later set on the missing inode gets the model's
  // own ENOENT.
  board().Script(28, kSetXAttrProc, {Outcome::Status(38)});
  EXPECT_EQ(SetXAttr(client_, fid_, "ace", "p", nullptr), 38);
  const PlainFid gone{kRootCid, 9999, 1};
  std::string got;
  EXPECT_EQ(GetXAttr(client_, gone, "user.a", &got), ENOENT);
  EXPECT_EQ(SetXAttr(client_, gone, "user.a", "v", &fid_), ENOENT);
  fs::SetXAttrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(28, kSetXAttrProc).back().message));
  // The last argument of SetXAttr travels as hintace; the request is recorded even though the call
  // failed.
  EXPECT_EQ(sent.hintace().cinum(), fid_.cinum);
}

TEST_F(XattrCallsTest, ContainerSizeIsTheUnitsItsInodesHold) {
  // The sizes are summed before rounding: 5000 + 1234 = 6234 gives 8192, whereas rounding each
  // file up would give 16384.
  const uint64_t fileSize = 5000, otherSize = 1234;
  ASSERT_TRUE(names().Update(file_, nullptr, nullptr, nullptr, &fileSize));
  SimFid other;
  ASSERT_EQ(names().Make(SimCaller{}, SimFid{kRootCid, 16, 2}, "g", 1, 0644, "", 0, &other), 0);
  ASSERT_TRUE(names().Update(other, nullptr, nullptr, nullptr, &otherSize));
  uint64_t bytes = 0;
  ASSERT_EQ(GetNameContainerSize(client_, fid_, &bytes), 0);
  EXPECT_EQ(bytes, 8192u) << "6234 bytes take one unit of 8 KiB";
  fs::ContainerStatRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(28, kContainerStatProc).back().message));
  EXPECT_EQ(sent.cid(), kRootCid);
  EXPECT_EQ(GetNameContainerSize(client_, PlainFid{777777, 16, 2}, &bytes), ENOENT);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
