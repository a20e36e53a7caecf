// The key and ticket stores, the credentials and the per-instance objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fake_rpc_position.h"
#include "security/security.h"
#include "security/security_log.h"

namespace tesk {
namespace {

using fs::CredentialsMsg;
using fs::Key;
using fs::KeyStore;
using fs::Security;
using fs::ServerKeyType;
using fs::TicketAndKey;
using fs::TicketAndKeyStore;

TicketAndKey Tk(uint64_t expiry) {
  TicketAndKey tk;
  tk.set_expirytime(expiry);
  return tk;
}

TEST(KeyStore, TypesOutsideTheStoreAndEmptySlots) {
  KeyStore store(fs::ServerKeyTypeMax);
  Key key, out;
  key.set_key(std::string(32, 'k'));
  for (int type : {-1, 4, 9}) {
    EXPECT_EQ(store.SetKey(ServerKeyType(type), &key), EINVAL) << type;
    EXPECT_EQ(store.GetKey(ServerKeyType(type), &out), EINVAL) << type;
  }
  EXPECT_EQ(store.GetKey(fs::ClusterKey, &out), ENOENT);
  EXPECT_EQ(store.SetKey(fs::ClusterKey, &key), 0);
  key.set_key(std::string(32, 'z'));
  EXPECT_EQ(store.SetKey(fs::ClusterKey, &key), 0);
  EXPECT_EQ(store.GetKey(fs::ClusterKey, &out), 0);
  EXPECT_EQ(out.key(), std::string(32, 'z'));
}

TEST(TicketAndKeyStore, EntriesByNameNewestFirst) {
  TicketAndKeyStore store(fs::ServerKeyTypeMax);
  TicketAndKey out;
  EXPECT_EQ(store.SetTicketAndKey(ServerKeyType(4), "c", &out), EINVAL);
  EXPECT_EQ(store.GetTicketAndKeyForCluster(fs::ServerKey, "c1", &out), ENOENT);
  TicketAndKey first = Tk(1), second = Tk(2), third = Tk(3);
  ASSERT_EQ(store.SetTicketAndKey(fs::ServerKey, "c1", &first), 0);
  ASSERT_EQ(store.SetTicketAndKey(fs::ServerKey, "c1", &second), 0);
  ASSERT_EQ(store.SetTicketAndKey(fs::ServerKey, "C1", &third), 0);
  ASSERT_EQ(store.GetTicketAndKeyForCluster(fs::ServerKey, "c1", &out), 0);
  EXPECT_EQ(out.expirytime(), 2u);
  ASSERT_EQ(store.GetTicketAndKeyForCluster(fs::ServerKey, "C1", &out), 0);
  EXPECT_EQ(out.expirytime(), 3u);
  EXPECT_EQ(store.GetTicketAndKeyForCluster(fs::GrixKey, "c1", &out), ENOENT);

  char name[3];
  EXPECT_EQ(store.GetTicketAndKeyEntry(fs::ServerKey, 0, name, 2, &out), E2BIG);
  ASSERT_EQ(store.GetTicketAndKeyEntry(fs::ServerKey, 0, name, 3, &out), 0);
  EXPECT_STREQ(name, "C1");
  ASSERT_EQ(store.GetTicketAndKeyEntry(fs::ServerKey, 1, name, 3, &out), 0);
  EXPECT_STREQ(name, "c1");
  EXPECT_EQ(store.GetTicketAndKeyEntry(fs::ServerKey, 2, name, 3, &out), ENOENT);

  // An unnamed entry is found by a null name only, and lists as "".
  TicketAndKey unnamed = Tk(9);
  ASSERT_EQ(store.SetTicketAndKey(fs::GrixKey, nullptr, &unnamed), 0);
  ASSERT_EQ(store.GetTicketAndKeyForCluster(fs::GrixKey, nullptr, &out), 0);
  EXPECT_EQ(out.expirytime(), 9u);
  ASSERT_EQ(store.GetTicketAndKeyEntry(fs::GrixKey, 0, name, 1, &out), 0);
  EXPECT_STREQ(name, "");
}

TEST(TicketAndKeyStore, ClusterTicketsServeAsServerTickets) {
  TicketAndKeyStore store(fs::ServerKeyTypeMax);
  store.UseClusterTicketAsServerTicket();
  TicketAndKey out;
  EXPECT_EQ(store.GetTicketAndKeyEntry(fs::ServerKey, 0, nullptr, 0, &out), ENOENT);
  TicketAndKey a = Tk(10), b = Tk(20), old = Tk(1), unnamed = Tk(5);
  store.SetTicketAndKey(fs::ServerKey, "a", &old);
  store.SetTicketAndKey(fs::ClusterKey, "a", &a);
  store.SetTicketAndKey(fs::ClusterKey, "b", &b);
  store.SetTicketAndKey(fs::ClusterKey, nullptr, &unnamed);
  store.UseClusterTicketAsServerTicket();
  ASSERT_EQ(store.GetTicketAndKeyForCluster(fs::ServerKey, "a", &out), 0);
  EXPECT_EQ(out.expirytime(), 10u);
  ASSERT_EQ(store.GetTicketAndKeyForCluster(fs::ServerKey, "b", &out), 0);
  EXPECT_EQ(out.expirytime(), 20u);
  EXPECT_EQ(store.GetTicketAndKeyForCluster(fs::ServerKey, nullptr, &out), ENOENT);
  // The cluster list is walked from its head (b, the newest) and each new
  // server entry goes to the head: b first, then a on top of it.
  TicketAndKeyStore fresh(fs::ServerKeyTypeMax);
  fresh.SetTicketAndKey(fs::ClusterKey, "a", &a);
  fresh.SetTicketAndKey(fs::ClusterKey, "b", &b);
  fresh.UseClusterTicketAsServerTicket();
  char name[2];
  ASSERT_EQ(fresh.GetTicketAndKeyEntry(fs::ServerKey, 0, name, 2, &out), 0);
  EXPECT_STREQ(name, "a");
  ASSERT_EQ(fresh.GetTicketAndKeyEntry(fs::ServerKey, 1, name, 2, &out), 0);
  EXPECT_STREQ(name, "b");
}

TEST(Credentials, ProcessCredentialsAndCopies) {
  Security *s = Security::GetSecurityInstance();
  CredentialsMsg creds;
  s->SetAdminGid(4242);
  s->AddCredentials(&creds);
  EXPECT_EQ(creds.uid(), uint32_t(geteuid()));
  ASSERT_GE(creds.gids_size(), 2);
  EXPECT_EQ(creds.gids(0), 4242u);
  EXPECT_EQ(creds.gids(1), uint32_t(getgid()));
  for (int i = 2; i < creds.gids_size(); ++i) {
    EXPECT_NE(creds.gids(i), 4242u);
    EXPECT_NE(creds.gids(i), uint32_t(getgid()));
  }
  CredentialsMsg root;
  s->AddRootCredentials(&root);
  EXPECT_EQ(root.uid(), 0u);
  EXPECT_EQ(root.gids(0), 4242u);
  s->SetAdminGid(0);

  CredentialsMsg dst;
  dst.set_username("kept");
  Security::CopyCredentials(&dst, &creds);
  Security::CopyCredentials(&dst, &creds);
  EXPECT_EQ(dst.gids_size(), 2 * creds.gids_size());
  EXPECT_EQ(dst.username(), "kept");

  CredentialsMsg user;
  s->AddUserCredentials(&user);
  EXPECT_EQ(user.gids(0), uint32_t(getgid()));
}

TEST(SecurityInstances, OnePerRpcInstanceAndTheLogLevelLine) {
  Security *zero = Security::GetSecurityInstance();
  EXPECT_EQ(zero, Security::GetSecurityInstance());
  setenv("TESK_SECURITY_LOGLEVEL", "2", 1);
  ::testing::internal::CaptureStderr();
  Security *seven;
  {
    testing::PoseAsCpu instance_seven(3, 7);
    seven = Security::GetSecurityInstance();
  }
  std::string printed = ::testing::internal::GetCapturedStderr();
  unsetenv("TESK_SECURITY_LOGLEVEL");
  EXPECT_NE(seven, zero);
  EXPECT_NE(printed.find("Security log level configured at level 2 PROD_BUILD 1\n"),
            std::string::npos);
  SetSecurityLogLevel(0);

  setenv("TESK_SECURITY_LOGLEVEL", " 2", 1);
  ::testing::internal::CaptureStderr();
  {
    testing::PoseAsCpu instance_eight(3, 8);
    Security::GetSecurityInstance();
  }
  printed = ::testing::internal::GetCapturedStderr();
  unsetenv("TESK_SECURITY_LOGLEVEL");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(SecurityLogLevel(), 0);
}

}  // namespace
}  // namespace tesk
