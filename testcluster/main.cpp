// teskcluster: starts a simulated cluster on loopback, writes its install
// folder (clusters file, ticket files), prints what a client needs and runs
// until SIGINT or SIGTERM.
//
//   teskcluster [--name NAME] [--nodes N] [--secure] [--ports P1,P2,...]
//               [--user NAME:UID]... [--fs] [--replicas R]
//
// With --fs the first node's file server holds the root volume (container
// 2049) and files created through it keep their data; with --replicas R
// (1 to 3, at most the node count) the first R nodes hold it, the first as
// master, so that a client fails over when one stops.
//
// The first two nodes (one with --nodes 1) serve the location server, node 1
// as master, and are the location servers listed in the clusters file.
//
// Started again with the ports it printed, it serves on the same ports, so
// clients see a server that restarted.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"

namespace {

using tesk::testcluster::Cluster;
using tesk::testcluster::ClusterOptions;
using tesk::testcluster::User;

void Usage() {
  fprintf(stderr,
          "usage: teskcluster [--name NAME] [--nodes N] [--secure] [--ports P1,P2,...] "
          "[--user NAME:UID]... [--fs] [--replicas R]\n");
}

bool ParseNumber(const char *text, unsigned long max, unsigned long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long value = strtoul(text, &end, 10);
  if (errno || *end || value > max) return false;
  *out = value;
  return true;
}

bool ParsePorts(const char *text, std::vector<uint16_t> *ports) {
  std::string list = text ? text : "";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    unsigned long port = 0;
    if (!ParseNumber(item.c_str(), 65535, &port)) return false;
    ports->push_back(static_cast<uint16_t>(port));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !ports->empty();
}

bool ParseUser(const char *text, User *user) {
  const char *colon = text ? strchr(text, ':') : nullptr;
  unsigned long uid = 0;
  if (!colon || colon == text || !ParseNumber(colon + 1, 0xffffffffUL, &uid)) return false;
  user->name.assign(text, colon - text);
  user->uid = static_cast<uint32_t>(uid);
  user->gids = {user->uid};
  return true;
}

bool ParseArguments(int argc, char **argv, ClusterOptions *options, int *replicas) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    if (arg == "--secure") {
      options->secure = true;
      continue;
    }
    if (arg == "--fs") {
      options->files_from_creates = true;
      continue;
    }
    if (!value) return false;
    ++i;
    if (arg == "--name") {
      options->name = value;
    } else if (arg == "--nodes") {
      if (!ParseNumber(value, 30, &number) || number == 0) return false;
      options->node_count = static_cast<int>(number);
    } else if (arg == "--replicas") {
      if (!ParseNumber(value, 3, &number) || number == 0) return false;
      *replicas = static_cast<int>(number);
    } else if (arg == "--ports") {
      if (!ParsePorts(value, &options->ports)) return false;
    } else if (arg == "--user") {
      User user;
      if (!ParseUser(value, &user)) return false;
      options->users.push_back(user);
    } else {
      return false;
    }
  }
  if (*replicas > 1 && (!options->files_from_creates || *replicas > options->node_count)) {
    return false;
  }
  return options->name.find_first_of(" \t\n") == std::string::npos && !options->name.empty();
}


}  // namespace

int main(int argc, char **argv) {
  ClusterOptions options;
  int replicas = 1;
  if (!ParseArguments(argc, argv, &options, &replicas)) {
    Usage();
    return 2;
  }
  options.grix_count = options.node_count < 2 ? options.node_count : 2;
  // Stop signals are taken by sigwait below, in no other thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Cluster cluster(options);
  if (const int error = cluster.Start()) {
    fprintf(stderr, "teskcluster: cannot start the cluster: %s (%d)\n", strerror(error), error);
    return 1;
  }
  if (options.files_from_creates) {
    ServeRootVolume(&cluster, 2049, cluster.options().users.front(), replicas);
  }
  printf("cluster %s%s\n", options.name.c_str(), options.secure ? " secure" : "");
  printf("TESK_HOME=%s\n", cluster.folder().home().c_str());
  printf("clusters file %s\n", cluster.folder().ClustersFilePath().c_str());
  for (size_t i = 0; i < cluster.size(); ++i) {
    printf("node %s %s\n", cluster.node(i).config().name.c_str(),
           cluster.node(i).Endpoint().c_str());
  }
  for (const User &user : cluster.options().users) {
    printf("ticket file %s %s\n", user.name.c_str(),
           cluster.folder().TicketFilePath(user.name).c_str());
  }
  printf("ready\n");
  fflush(stdout);

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  cluster.Stop();
  return 0;
}
