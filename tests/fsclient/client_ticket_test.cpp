// The user ticket of a secure client: checked, read into the identity and
// reloaded by the monitor when the ticket file changes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "client_fixture.h"
#include "fs/client/library_startup.h"
#include "support/own_process.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_fs {
namespace {

// Gives the file a modification time a minute from now, as a refresh does.
bool TouchLater(const std::string &path) {
  struct timeval later[2];
  gettimeofday(&later[0], nullptr);
  later[0].tv_sec += 60;
  later[1] = later[0];
  return utimes(path.c_str(), later) == 0;
}

TEST(ClientTicketTest, TheMonitorReloadsATouchedTicketFileIntoTheIdentity) {
  StartLibrary();
  auto cluster = StartCluster("ticket.reload", true, {{"alice", 1234, {1234}, false}});
  const std::string ticket = cluster->folder().TicketFilePath("alice");
  setenv("TESK_TICKETFILE_LOCATION", ticket.c_str(), 1);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(client->userTicketFile(), ticket);
  EXPECT_EQ(client->EnsureTicket(), 0);
  EXPECT_EQ(client->Identity().gids, (std::vector<uint32_t>{1234}));

  client->MonitorPass();  // learns the file's time
  cluster->model().AddUser({"alice", 1234, {1234, 55}, false});
  ASSERT_EQ(cluster->WriteFolder(), 0);
  ASSERT_TRUE(TouchLater(ticket));
  client->MonitorPass();
  EXPECT_EQ(client->Identity().gids, (std::vector<uint32_t>{1234, 55}));

  // Without a ticket file and without a token there is nothing to use.
  ASSERT_EQ(unlink(ticket.c_str()), 0);
  EXPECT_EQ(client->EnsureTicket(), 2);
  DeleteFennClient(client);
  unsetenv("TESK_TICKETFILE_LOCATION");
}

// Each RPC thread slot adopts a reloaded ticket and says so on its own line;
// the client waits for them before it goes. In a process of its own, with
// two RPC threads.
TEST(ClientTicketTest, EveryRpcThreadSlotAdoptsAReloadedTicket) {
  testing::InOwnProcess([] {
    ASSERT_EQ(JavaInit(nullptr, nullptr, 2), 0);
    auto cluster = StartCluster("ticket.slots", true, {{"alice", 1234, {1234}, false}});
    const std::string ticket = cluster->folder().TicketFilePath("alice");
    setenv("TESK_TICKETFILE_LOCATION", ticket.c_str(), 1);
    int error = 0;
    FennClient *client = OpenDirect(*cluster, &error);
    ASSERT_NE(client, nullptr) << error;
    client->MonitorPass();  // learns the file's time
    ASSERT_TRUE(TouchLater(ticket));
    const std::string log = testing_support::TraceOf({TraceModule::Client}, [&] {
      client->MonitorPass();
      DeleteFennClient(client);
    });
    for (const char *slot : {" on rpcThr 0 err 0", " on rpcThr 1 err 0"}) {
      const size_t at = log.find(slot);
      ASSERT_NE(at, std::string::npos) << slot << "\n" << log;
      EXPECT_NE(log.rfind("RefreshTicketCB: ticket Updated at ", at), std::string::npos) << log;
    }
    unsetenv("TESK_TICKETFILE_LOCATION");
  });
}

TEST(ClientTicketTest, RequestsReadAWholeIdentityWhileTheTicketIsReread) {
  StartLibrary();
  auto cluster = StartCluster("ticket.reread", true, {{"alice", 1234, {1234, 55, 66}, false}});
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) EXPECT_EQ(client->ReadTicketIdentity(true), 0);
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        fs::CredentialsMsg creds;
        ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(creds.uid(), 1234u);
        ASSERT_EQ(creds.gids_size(), 3);
        ASSERT_EQ(creds.gids(0), 1234u);
      }
    });
  }
  reader.join();
  for (auto &sender : senders) sender.join();
  DeleteFennClient(client);
}

TEST(ClientTicketTest, AClientOnAPlainClusterDoesNoTicketWork) {
  StartLibrary();
  auto cluster = StartCluster("ticket.plain", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  const DefaultIdentity before = client->Identity();
  client->MonitorPass();
  client->MonitorPass();
  EXPECT_EQ(client->Identity().uid, before.uid);
  EXPECT_EQ(client->Identity().gids, before.gids);
  DeleteFennClient(client);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
