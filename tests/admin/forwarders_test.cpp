// The small forwarders of the client that the tier tasks and the data
// path call: the tier gateway's binding and a size set elsewhere.
#include <cstring>
#include <mutex>
#include <string>

#include "admin/admin_api.h"
#include "admin_fixture.h"
#include "fs/inode/inode.h"
#include "hdfs/hdfs_handles.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_admin {
namespace {

// Checks the three states of the record: empty gives null, an address gives a binding to that
// peer, and clearing it gives null again.
TEST_F(AdminTest, TierGatewayBindingFollowsTheClientsGatewayRecord) {
  EXPECT_EQ(GetGatewayBinding(client_), nullptr) << "no gateway yet";
  const testcluster::Node &node = cluster().node(1);
  {
    // The block limits the lock to the edit. It is released before GetGatewayBinding runs on the
    // same client, since a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(client_->tierGatewayLock());
    fs::GatewayInfo &gateway = client_->tierGatewayInfo();
    gateway.set_gwid(77);
    fs::IPAddress *address = gateway.add_ips();
    address->set_host(0x7F000002);  // 127.0.0.2, the second node
    address->set_port(node.port());
  }
  RpcBinding *binding = GetGatewayBinding(client_);
  ASSERT_NE(binding, nullptr);
  char peer[96] = {};
  binding->FormatCurrentPeer(peer, sizeof peer);
  EXPECT_NE(std::strstr(peer, "127.0.0.2"), nullptr) << peer;
  EXPECT_NE(std::strstr(peer, std::to_string(node.port()).c_str()), nullptr) << peer;
  {
    std::lock_guard<std::mutex> lock(client_->tierGatewayLock());
    // The client is shared by the whole suite, so the made-up gateway must not stay in it.
    client_->tierGatewayInfo().Clear();
  }
  EXPECT_EQ(GetGatewayBinding(client_), nullptr);
}

TEST_F(AdminTest, ASizeSetElsewhereReachesTheCachedInode) {
  const fs::FidMsg file = NewFile("resized");
  HdfsClient *parts = HdfsClientOf(client_);
  ASSERT_NE(parts, nullptr);
  int error = -1;
  // Opening the file puts its inode in the cache and keeps it there, so the new size can be read
  // back from this same object before it is closed.
  Inode *inode = parts->Ops().OpenWithFid(ToPlainFid(file), &error, false);
  ASSERT_NE(inode, nullptr) << error;
  EXPECT_EQ(SetCachedSizeAndInvalidate(client_, file, 123456), 0);
  EXPECT_EQ(inode->CachedAttr().fileSize, 123456u);
  EXPECT_EQ(parts->Data().CloseInode(inode, false), 0);
  fs::FidMsg never = file;
  // Moves the inode number far from the file's, so no cached inode matches; that case counts as
  // success.
  never.set_cinum(file.cinum() + 100000);
  EXPECT_EQ(SetCachedSizeAndInvalidate(client_, never, 1), 0) << "nothing cached: nothing to do";
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
