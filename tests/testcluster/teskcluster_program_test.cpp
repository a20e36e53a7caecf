// The teskcluster program, run as a separate process: what it prints, the
// folder it writes, serving until SIGTERM, and a restart on the same ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "rpc/runtime/dispatch.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"
#include "support/program_runner.h"
#include "support/reserved_port.h"
#include "support/scratch_folder.h"

namespace tesk {
namespace {

using testing::LaunchTeskcluster;
using testing::RunningCluster;
using testing::StopTeskcluster;

bool Accepts(const std::string &endpoint) {
  const size_t colon = endpoint.rfind(':');
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(std::stoi(endpoint.substr(colon + 1))));
  inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &target.sin_addr);
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  const bool ok = connect(sock, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0;
  close(sock);
  return ok;
}

TEST(TeskclusterProgramTest, PrintsWritesServesAndRestartsOnItsPorts) {
  // Held until the restart, so that no other socket takes one meanwhile.
  testing::ReservedPort reserved1, reserved2;
  const std::string port1 = std::to_string(reserved1.port());
  const std::string port2 = std::to_string(reserved2.port());
  RunningCluster run;
  // The launch must succeed before anything else is checked, since the lines below read what the
  // program printed. The ports are listed in node order.
  ASSERT_TRUE(LaunchTeskcluster({"--name", "prog.test", "--nodes", "2", "--secure", "--user",
                                 "alice:1234", "--ports", port1 + "," + port2},
                                &run));
  const std::string home = run.After("TESK_HOME=");
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(run.After("clusters file "), home + "/conf/tesk-clusters.conf");
  const std::string node1 = run.After("node node1 ");
  const std::string node2 = run.After("node node2 ");
  // The nodes listen on loopback addresses of their own, and the first port of the list goes to
  // node1, the second to node2.
  EXPECT_EQ(node1, "127.0.0.1:" + port1);
  EXPECT_EQ(node2, "127.0.0.2:" + port2);
  EXPECT_TRUE(Accepts(node1));
  EXPECT_TRUE(Accepts(node2));

  {
    // The parser lives in a block of its own, and the entry found through it is used only while it
    // exists.
    fs::ClusterConfParser parser((home + "/conf/tesk-clusters.conf").c_str());
    const fs::ClusterConfEntry *entry = parser.FindEntry("prog.test");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetGrixHosts()->size(), 2u);
  }
  const std::string ticket_file = run.After("ticket file alice ");
  EXPECT_EQ(ticket_file, home + "/tickets/teskticket_alice");
  // The ticket is read on a thread registered with the dispatcher. An ASSERT that fails inside the
  // lambda returns from the lambda only, so the test goes on after the join.
  std::thread reader([&] {
    RegisterDispatcherThread(1, 28);
    fs::Security *security = fs::Security::GetSecurityInstance();
    ASSERT_EQ(security->SetTicketAndKeyFile(ticket_file.c_str()), 0);
    fs::TicketAndKey ticket;
    ASSERT_EQ(security->GetTicketAndKeyForCluster(fs::ServerKey, "prog.test", &ticket), 0);
    EXPECT_EQ(ticket.usercreds().uid(), 1234u);
  });
  // Joined before the cluster stops, because stopping removes the folder that holds the ticket
  // file.
  reader.join();

  // SIGTERM ends the program in order, with exit status 0. Without --data its home folder goes
  // with it.
  EXPECT_EQ(StopTeskcluster(&run, SIGTERM), 0);
  EXPECT_FALSE(Accepts(node1));
  if (access(home.c_str(), F_OK) == 0) ADD_FAILURE() << "folder left behind: " << home;

  RunningCluster again;
  // Started without --secure and --user this time; the same ports must give the same endpoints.
  ASSERT_TRUE(LaunchTeskcluster(
      {"--name", "prog.test", "--nodes", "2", "--ports", port1 + "," + port2}, &again));
  EXPECT_EQ(again.After("node node1 "), node1);
  EXPECT_EQ(again.After("node node2 "), node2);
  EXPECT_TRUE(Accepts(node1));
  EXPECT_EQ(StopTeskcluster(&again, SIGTERM), 0);
}

TEST(TeskclusterProgramTest, BadArgumentsAreRefusedWithUsage) {
  // Only the first list names its type: the element type is deduced from it, and the braces after
  // it convert to that type.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--nodes", "0"}, {"--nodes", "x"}, {"--ports", "1,,2"},
        {"--ports", "70000"}, {"--user", "alice"}, {"--user", ":5"}, {"--name"},
        {"--name", "a b"}, {"--bogus", "1"}, {"--replicas", "0"}, {"--replicas", "2"},
        {"--fs", "--nodes", "2", "--replicas", "3"}, {"--fs", "--nodes", "4", "--replicas", "4"},
        {"--stream", "/s"}, {"--fs", "--stream", "s"}, {"--fs", "--stream", "/a/b"},
        {"--fs", "--stream", "/.."}, {"--fs", "--stream", "/s:0"}, {"--fs", "--stream", "/s:1001"},
        {"--fs", "--stream", "/s:x"}, {"--data", ""}, {"--data"}}) {
    RunningCluster run;
    EXPECT_FALSE(LaunchTeskcluster(args, &run));
    // Status 2 stands for refused arguments, as against 1 for a start that fails later.
    EXPECT_EQ(StopTeskcluster(&run, 0), 2) << args[0];
  }
  // A stream named twice is made once: the cluster does not start.
  RunningCluster twice;
  // Both values name the stream "/s", the second with ":2" added. Each is valid alone, so the
  // status is 1 and not 2.
  EXPECT_FALSE(LaunchTeskcluster({"--fs", "--stream", "/s", "--stream", "/s:2"}, &twice));
  EXPECT_EQ(StopTeskcluster(&twice, 0), 1);
}

TEST(TeskclusterProgramTest, ADataFolderServesItsClusterAgainAndRefusesAnother) {
  std::string dir = testing::ScratchPattern("data");
  // mkdtemp replaces the end of the pattern in place, so dir holds the real folder name only from
  // here on. The argument lists copy it and must be built after this call.
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  const std::vector<std::string> args = {"--fs", "--name", "kept.test", "--stream", "/s",
                                         "--data", dir};
  // The folder keeps the port of its first start, held meanwhile so that
  // no other socket takes it.
  testing::ReservedPort reserved;
  std::vector<std::string> first_args = args;
  first_args.insert(first_args.end(), {"--ports", std::to_string(reserved.port())});
  RunningCluster first;
  ASSERT_TRUE(LaunchTeskcluster(first_args, &first));
  const std::string home = first.After("TESK_HOME=");
  const std::string node = first.After("node node1 ");
  EXPECT_EQ(node, "127.0.0.1:" + std::to_string(reserved.port()));
  // rfind with position 0 matches only at the start, so this checks that the home folder's path
  // begins with dir.
  EXPECT_EQ(home.rfind(dir, 0), 0u) << home;
  EXPECT_EQ(first.After("stream "), "/s");
  // Another cluster cannot use the folder while this one does.
  RunningCluster beside;
  EXPECT_FALSE(LaunchTeskcluster(args, &beside));
  EXPECT_EQ(StopTeskcluster(&beside, 0), 1);
  EXPECT_EQ(StopTeskcluster(&first, SIGTERM), 0);
  // Unlike a run without --data, an orderly stop keeps the configuration.
  EXPECT_EQ(access((home + "/conf/tesk-clusters.conf").c_str(), F_OK), 0) << "the folder stays";

  // Started again without --ports: the same folder, node and port, its
  // streams made again.
  RunningCluster again;
  ASSERT_TRUE(LaunchTeskcluster(args, &again));
  EXPECT_EQ(again.After("TESK_HOME="), home);
  EXPECT_EQ(again.After("node node1 "), node);
  EXPECT_TRUE(Accepts(node));
  // SIGKILL leaves the program no chance to tidy up, and -1 is returned in place of an exit
  // status. The last start below must cope with the folder as it was left.
  EXPECT_EQ(StopTeskcluster(&again, SIGKILL), -1);

  // Another cluster's options are refused, the folder left to its own.
  for (const std::vector<std::string> &other :
       {std::vector<std::string>{"--fs", "--name", "other.test", "--data", dir},
        {"--fs", "--name", "kept.test", "--nodes", "2", "--data", dir},
        {"--name", "kept.test", "--data", dir},
        {"--fs", "--name", "kept.test", "--secure", "--data", dir}}) {
    RunningCluster refused;
    // In turn: another name, two nodes, no --fs, and --secure added. Each is refused with status
    // 1, like a failed start.
    EXPECT_FALSE(LaunchTeskcluster(other, &refused)) << other[2];
    EXPECT_EQ(StopTeskcluster(&refused, 0), 1);
  }
  RunningCluster back;
  // The first options still work after the kill and the four refusals, and the port is still the
  // one kept in the folder.
  ASSERT_TRUE(LaunchTeskcluster(args, &back));
  EXPECT_EQ(back.After("node node1 "), node);
  EXPECT_EQ(StopTeskcluster(&back, SIGTERM), 0);
}

}  // namespace
}  // namespace tesk
