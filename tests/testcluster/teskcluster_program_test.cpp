// The teskcluster program, run as a separate process: what it prints, the
// folder it writes, serving until SIGTERM, and a restart on the same ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "rpc/dispatch.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"

extern char **environ;

namespace tesk {
namespace {

const std::string kProgram = std::string(TESK_BINARY_DIR) + "/testcluster/teskcluster";

struct Running {
  pid_t pid = -1;
  FILE *out = nullptr;
  std::vector<std::string> lines;  // printed up to "ready"
};

bool Launch(const std::vector<std::string> &args, Running *run) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(kProgram.c_str()));
  for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const int error = posix_spawn(&run->pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (error) {
    close(pipe_fds[0]);
    return false;
  }
  run->out = fdopen(pipe_fds[0], "r");
  char line[4096];
  while (fgets(line, sizeof line, run->out)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == "ready") return true;
    run->lines.push_back(text);
  }
  return false;
}

int StopAndWait(Running *run) {
  kill(run->pid, SIGTERM);
  int status = 0;
  waitpid(run->pid, &status, 0);
  if (run->out) fclose(run->out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Value after `prefix` on the first printed line that starts with it.
std::string After(const Running &run, const std::string &prefix) {
  for (const auto &line : run.lines) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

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
  Running run;
  ASSERT_TRUE(Launch({"--name", "prog.test", "--nodes", "2", "--secure", "--user", "alice:1234"},
                     &run));
  const std::string home = After(run, "TESK_HOME=");
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(After(run, "clusters file "), home + "/conf/tesk-clusters.conf");
  const std::string node1 = After(run, "node node1 ");
  const std::string node2 = After(run, "node node2 ");
  EXPECT_EQ(node1.rfind("127.0.0.1:", 0), 0u) << node1;
  EXPECT_EQ(node2.rfind("127.0.0.2:", 0), 0u) << node2;
  EXPECT_TRUE(Accepts(node1));
  EXPECT_TRUE(Accepts(node2));

  {
    fs::ClusterConfParser parser((home + "/conf/tesk-clusters.conf").c_str());
    const fs::ClusterConfEntry *entry = parser.FindEntry("prog.test");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetGrixHosts()->size(), 2u);
  }
  const std::string ticket_file = After(run, "ticket file alice ");
  EXPECT_EQ(ticket_file, home + "/tickets/teskticket_alice");
  std::thread reader([&] {
    RegisterDispatcherThread(1, 28);
    fs::Security *security = fs::Security::GetSecurityInstance();
    ASSERT_EQ(security->SetTicketAndKeyFile(ticket_file.c_str()), 0);
    fs::TicketAndKey ticket;
    ASSERT_EQ(security->GetTicketAndKeyForCluster(fs::ServerKey, "prog.test", &ticket), 0);
    EXPECT_EQ(ticket.usercreds().uid(), 1234u);
  });
  reader.join();

  EXPECT_EQ(StopAndWait(&run), 0);
  EXPECT_FALSE(Accepts(node1));
  if (access(home.c_str(), F_OK) == 0) ADD_FAILURE() << "folder left behind: " << home;

  const std::string port1 = node1.substr(node1.rfind(':') + 1);
  const std::string port2 = node2.substr(node2.rfind(':') + 1);
  Running again;
  ASSERT_TRUE(Launch({"--name", "prog.test", "--nodes", "2", "--ports", port1 + "," + port2},
                     &again));
  EXPECT_EQ(After(again, "node node1 "), node1);
  EXPECT_EQ(After(again, "node node2 "), node2);
  EXPECT_TRUE(Accepts(node1));
  EXPECT_EQ(StopAndWait(&again), 0);
}

TEST(TeskclusterProgramTest, BadArgumentsAreRefusedWithUsage) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--nodes", "0"}, {"--nodes", "x"}, {"--ports", "1,,2"},
        {"--ports", "70000"}, {"--user", "alice"}, {"--user", ":5"}, {"--name"},
        {"--name", "a b"}, {"--bogus", "1"}}) {
    Running run;
    EXPECT_FALSE(Launch(args, &run));
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (run.out) fclose(run.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
}

}  // namespace
}  // namespace tesk
