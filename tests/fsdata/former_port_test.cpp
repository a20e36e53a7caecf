// A node that comes up at the address and port where a node of another
// cluster was: the client reaches it with its own cluster's security,
// whatever the earlier cluster's was, as if it had never seen that one.
#include <gtest/gtest.h>

#include "data_fixture.h"

namespace tesk {
namespace testing_data {
namespace {

TEST(FormerPort, ANodeWhereAnotherClustersNodeWasServesTheClient) {
  struct Case {
    const char *what;
    bool before;  // the earlier cluster's security
    bool after;
  } cases[] = {
      {"plain.after.secure", true, false},
      {"secure.after.secure", true, true},
      {"secure.after.plain", false, true},
      {"plain.after.plain", false, false},
  };
  const std::string bytes = Pattern(5000, 61);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A call that cannot reach the node ends in an error after a few tries.
    SoftMount soft;
    const std::string name = std::string("former.") + c.what;
    uint16_t port = 0;
    {
      DataFixture before(name + ".before", c.before);
      port = before.cluster().node(0).port();
      Inode *inode = before.NewFile("before");
      WriteAll(before.data(), inode, bytes);
      EXPECT_EQ(before.data().CloseInode(inode, true), 0);
    }
    DataFixture after(name + ".after", c.after, port);
    ASSERT_EQ(after.cluster().node(0).port(), port);
    Inode *inode = after.NewFile("after");
    ASSERT_EQ(after.data().WriteBuffered(inode, 0, bytes.data(), 5000), 5000);
    EXPECT_EQ(after.data().FlushBuffers(inode, nullptr, true), 0);
    EXPECT_TRUE(after.ModelContents(inode) == bytes);
    EXPECT_TRUE(after.ReadAll(inode, bytes.size()) == bytes);
    EXPECT_EQ(after.data().CloseInode(inode, true), 0);
  }
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
