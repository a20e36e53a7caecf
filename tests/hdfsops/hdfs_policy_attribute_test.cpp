// A file's security policies through the C API as the reserved extended
// attribute: hdfsConnect, then the policy server and the file server as a
// program reaches them, and a cluster without file access-control
// expressions.
#include <cerrno>
#include <cstring>
#include <string>

#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::SimInode;

constexpr int32_t kPolicyServer = 5001;
constexpr uint16_t kComposite = 6, kSetXAttrProc = 148, kGetXAttrProc = 149, kAudit = 402;
constexpr char kReserved[] = "security.tesk.policy";

class HdfsPolicyAttributeTest : public HdfsTest {
 protected:
  int SetPolicies(const std::string &path, const std::string &names) {
    return hdfsSetXattr(fs_, path.c_str(), kReserved, strlen(kReserved), names.data(),
                        names.size());
  }
  struct Policy {
    uint32_t id;
    std::string name;
  };
  // A policy of the server that the client has not yet learnt: what it
  // learns of policies it keeps for the life of the process.
  static Policy NewPolicy(const char *name) {
    static uint32_t last = 600;
    ++last;
    const Policy policy{last, std::string(name) + "." + std::to_string(last)};
    SimCluster().policies().AddPolicy(policy.id, policy.name);
    return policy;
  }
};

TEST_F(HdfsPolicyAttributeTest, PoliciesAreSetAndReadAsTheReservedAttribute) {
  const Policy one = NewPolicy("c.api.one"), two = NewPolicy("c.api.two");
  const std::string both = one.name + "," + two.name;
  const std::string file = dir_ + "/guarded";
  WriteFile(file, 10);
  ASSERT_EQ(SetPolicies(file, both), 0) << errno;
  SimInode inode;
  ASSERT_TRUE(Model(file, &inode));
  const uint32_t composite = SimCluster().policies().CompositeOf({one.id, two.id});
  EXPECT_EQ(inode.compositePolicyId, composite);
  EXPECT_EQ(board().Count(kPolicyServer, kComposite), 1u);
  EXPECT_EQ(Calls(kSetXAttrProc), 0u) << "never an attribute of the file server";

  char value[64] = {};
  const int length = hdfsGetXattr(fs_, file.c_str(), kReserved, value, sizeof value);
  ASSERT_GT(length, 0) << errno;
  EXPECT_EQ(std::string(value, static_cast<size_t>(length)), both);
  EXPECT_EQ(Calls(kGetXAttrProc), 0u);

  // A policy the server does not know: refused, and audited.
  errno = 0;
  EXPECT_EQ(SetPolicies(file, one.name + ",c.api.none"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Calls(kAudit), 1u);
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.compositePolicyId, composite);

  // A blank clears them.
  ASSERT_EQ(SetPolicies(file, " "), 0) << errno;
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.compositePolicyId, 0u);
}

TEST_F(HdfsPolicyAttributeTest, AccessExpressionsOnAClusterWithoutThemAreNotImplemented) {
  const std::string file = dir_ + "/plain";
  WriteFile(file, 10);
  hdfsAceList aces{};
  aces.readAce = const_cast<char *>("u:50001");
  names().SetFileAcesSupported(false);
  EXPECT_EQ(hdfsSetAces(fs_, file.c_str(), &aces, 0, 0), ENOSYS);
  names().SetFileAcesSupported(true);
  EXPECT_EQ(hdfsSetAces(fs_, file.c_str(), &aces, 0, 0), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
