// teskcluster: starts a simulated cluster on loopback, writes its install
// folder (clusters file, ticket files, core-site.xml), prints what a client
// needs and runs until SIGINT or SIGTERM. `teskcluster --help` describes
// the options.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"
#include "testcluster/sim_store.h"
#include "testcluster/stream_tables.h"

namespace {

using tesk::testcluster::Cluster;
using tesk::testcluster::ClusterOptions;
using tesk::testcluster::User;

// Printed alone on stderr for a bad command line, and ahead of kHelp on stdout for --help.
constexpr char kUsage[] =
    "usage: teskcluster [--name NAME] [--nodes N] [--secure] [--ports P1,P2,...]\n"
    "                   [--user NAME:UID]... [--fs] [--replicas R]\n"
    "                   [--stream /NAME[:PARTITIONS]]... [--data DIR]\n";

// The ranges quoted here (30 nodes, 3 replicas, 1000 partitions) are enforced by literals in
// ParseArguments and ParseStream, so change both together. The output section likewise mirrors the
// printf calls at the end of main, which a script may read line by line.
constexpr char kHelp[] =
    "Starts a simulated cluster on loopback addresses (node 1 on 127.0.0.1,\n"
    "node 2 on 127.0.0.2, ...), writes a client folder for it, prints what a\n"
    "client needs and serves until stopped (SIGINT or SIGTERM), then removes\n"
    "the folder (with --data it stays, in DIR/home).\n"
    "\n"
    "Options:\n"
    "  --name NAME        cluster name (default sim.cluster); the clusters file\n"
    "                     names it first, so \"default\" connects to it too\n"
    "  --nodes N          number of nodes, 1 to 30 (default 1); the first two\n"
    "                     serve the location server, node 1 as master\n"
    "  --secure           authenticate and encrypt every call; a ticket file is\n"
    "                     minted for each user\n"
    "  --ports P1,P2,...  serve node i on port Pi (default: free ports, or with\n"
    "                     --data the ports of its last start)\n"
    "  --user NAME:UID    a user of the cluster (repeatable; default: the user\n"
    "                     running teskcluster)\n"
    "  --fs               serve a file system: the root volume lives on node 1\n"
    "                     and files keep the data written to them\n"
    "  --replicas R       (with --fs) the root volume lives on nodes 1 to R, node 1\n"
    "                     as master, so that clients fail over when one stops;\n"
    "                     1 to 3, at most the node count (default 1)\n"
    "  --stream /NAME[:PARTITIONS]\n"
    "                     (with --fs) a stream /NAME in the root directory,\n"
    "                     owned by the first user, whose topics are created\n"
    "                     when first produced to, with PARTITIONS partitions\n"
    "                     each, 1 to 1000 (default 1); repeatable\n"
    "  --data DIR         keep the cluster's state in folder DIR (made when\n"
    "                     missing): the namespace with its attributes, file\n"
    "                     data, key-value files, volumes and snapshots,\n"
    "                     policies, containers and their replicas, tables\n"
    "                     (schemas, tablets, cells and documents), streams\n"
    "                     (topics, messages, cursors and committed offsets),\n"
    "                     server keys and tickets, and the ids handed out;\n"
    "                     each change is kept before it is answered, so a stop\n"
    "                     or a crash (kill -9) at any moment loses nothing a\n"
    "                     client was told of (a power loss may lose the\n"
    "                     changes since the last checkpoint, as nothing is\n"
    "                     synced per change). Started again with the same DIR\n"
    "                     and the same --name, --nodes, --secure, --fs and\n"
    "                     --replicas, it serves the same cluster on the ports\n"
    "                     it had (unless --ports says otherwise), as after a\n"
    "                     server restart; tickets minted before stay valid, a\n"
    "                     --stream kept from before serves on as it was, and\n"
    "                     consumer group members join again. DIR is made the\n"
    "                     owner's alone; a DIR whose state is gone (no or an\n"
    "                     empty cluster.db) or damaged (a checksum of a row,\n"
    "                     a counter or a replica list that does not hold) is\n"
    "                     refused with the reason\n"
    "  --help             print this text\n"
    "\n"
    "Output, one item a line, then \"ready\":\n"
    "  cluster NAME [secure]     the name to connect to\n"
    "  TESK_HOME=FOLDER          the client folder: export it before the client\n"
    "                            starts\n"
    "  clusters file PATH        FOLDER/conf/tesk-clusters.conf\n"
    "  core-site PATH            FOLDER/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml\n"
    "  node NAME ADDRESS:PORT    one line per node\n"
    "  ticket file USER PATH     one line per user\n"
    "  stream /NAME              one line per stream\n"
    "  TESK_TICKETFILE_LOCATION=PATH   (--secure) the first user's ticket file:\n"
    "                            export it too\n";

// Reads a whole decimal number of at most max and leaves *out alone on failure. The empty string
// is refused up front because strtoul would return 0 for it without an error.
bool ParseNumber(const char *text, unsigned long max, unsigned long *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  // strtoul reports overflow only through errno and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  const unsigned long value = strtoul(text, &end, 10);
  // A character left over, as in "12x", fails the *end test.
  if (errno || *end || value > max) return false;
  *out = value;
  return true;
}

// Appends the ports of a comma-separated list, so "7001,7002" adds two and a repeated --ports adds
// to those before. On failure the items already read stay in *ports; ParseArguments then gives up
// on the whole command line.
bool ParsePorts(const char *text, std::vector<uint16_t> *ports) {
  std::string list = text ? text : "";
  size_t start = 0;
  // The test is <= so that a trailing comma is caught: for "7001," start becomes 5, the size of
  // the list, and the empty last item is refused.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the list.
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
  // The first colon splits the text, so a name cannot contain one: "a:b:5" fails because "b:5" is
  // not a number. An empty name or uid is refused too, and the uid must fit 32 bits.
  if (!colon || colon == text || !ParseNumber(colon + 1, 0xffffffffUL, &uid)) return false;
  user->name.assign(text, colon - text);
  user->uid = static_cast<uint32_t>(uid);
  // The user's only group has the same number as the uid: "u1:1000" gives uid 1000 and gids
  // {1000}.
  user->gids = {user->uid};
  return true;
}

// One --stream option as parsed; main uses it to add the stream and to print its line.
struct StreamOption {
  std::string name;  // without the leading '/'
  int32_t partitions = 1;
};

// "/NAME[:PARTITIONS]": a name of the root directory.
bool ParseStream(const char *text, StreamOption *stream) {
  // The text must not be null, which ParseArguments makes sure of before calling.
  std::string value = text;
  const size_t colon = value.find(':');
  if (colon != std::string::npos) {
    unsigned long partitions = 0;
    // ParseNumber checks only the upper bound, so 0 is turned away separately. A colon with
    // nothing after it fails as an empty number.
    if (!ParseNumber(value.c_str() + colon + 1, 1000, &partitions) || partitions == 0) {
      return false;
    }
    stream->partitions = static_cast<int32_t>(partitions);
    // Cuts the count off, so the name checks below see the path alone: "/s:4" leaves "/s", 4
    // partitions and the name "s".
    value.resize(colon);
  }
  // A bare "/" is too short, a second slash would name something below a subdirectory, and "." and
  // ".." are not names of their own.
  if (value.size() < 2 || value[0] != '/' || value.find('/', 1) != std::string::npos ||
      value == "/." || value == "/..") {
    return false;
  }
  stream->name = value.substr(1);
  return true;
}

// Fills the outputs from the command line and returns false for anything unknown, incomplete or
// out of range. Defaults stay where an option is absent. On false the outputs may be half filled,
// and main only prints the usage then.
bool ParseArguments(int argc, char **argv, ClusterOptions *options, int *replicas,
                    std::vector<StreamOption> *streams) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Looked up for every argument but required only after the flags below, so a flag may stand
    // last on the line.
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
    // Steps over the value, so it is not read as an option in the next round.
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
      // Each --user adds one; the first is the owner of the root volume and the streams, and the
      // one whose ticket file is exported.
      options->users.push_back(user);
    } else if (arg == "--data") {
      if (!*value) return false;
      options->data_dir = value;
    } else if (arg == "--stream") {
      StreamOption stream;
      if (!ParseStream(value, &stream)) return false;
      streams->push_back(stream);
    } else {
      return false;
    }
  }
  // Checked after the loop because options come in any order: --replicas 3 may stand before
  // --nodes 3 or --fs. One replica is the default, so giving it without --fs is accepted.
  if (*replicas > 1 && (!options->files_from_creates || *replicas > options->node_count)) {
    return false;
  }
  if (!streams->empty() && !options->files_from_creates) return false;
  // The name is printed on a line whose parts are split by blanks, so blanks inside it would make
  // that line ambiguous.
  return options->name.find_first_of(" \t\n") == std::string::npos && !options->name.empty();
}

}  // namespace

int main(int argc, char **argv) {
  // Looked for before parsing, so help is printed even when the rest of the command line is wrong.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
  }
  ClusterOptions options;
  int replicas = 1;
  std::vector<StreamOption> streams;
  if (!ParseArguments(argc, argv, &options, &replicas, &streams)) {
    fprintf(stderr, "%steskcluster --help describes the options.\n", kUsage);
    // Exit status 2 stands for a bad command line; the failures further down return 1.
    return 2;
  }
  // One node gives 1, and two or more give 2.
  options.grix_count = options.node_count < 2 ? options.node_count : 2;
  // Stop signals are taken by sigwait below, in no other thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Has to come before the cluster is built, since new threads inherit the signal mask of the
  // thread that starts them. It also makes a stop signal during startup wait as pending until
  // sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Cluster cluster(options);
  std::string was;
  // The replica count is not part of ClusterOptions, so it is compared here and before Start,
  // while nothing is served yet. The test is skipped when there is no store, and was receives the
  // kept value for the message.
  if (tesk::testcluster::SimStore *store = cluster.store();
      store && !store->MatchSetting("replicas", std::to_string(replicas), &was)) {
    fprintf(stderr,
            "teskcluster: cannot keep the cluster: %s holds another cluster (replicas: %s, not "
            "%d)\n",
            options.data_dir.c_str(), was.c_str(), replicas);
    return 1;
  }
  if (const int error = cluster.Start()) {
    // A store error says more than the error number, so it is preferred when there is one.
    if (!cluster.store_error().empty()) {
      fprintf(stderr, "teskcluster: cannot keep the cluster: %s\n", cluster.store_error().c_str());
    } else {
      fprintf(stderr, "teskcluster: cannot start the cluster: %s (%d)\n", strerror(error), error);
    }
    return 1;
  }
  if (options.files_from_creates) {
    // Taken from the cluster's own options, because options.users is empty when no --user was
    // given and front() on it would be undefined.
    const User &owner = cluster.options().users.front();
    // This call and the stream functions below are found in tesk::testcluster through their
    // Cluster argument, which is why they need no using line.
    ServeRootVolume(&cluster, 2049, owner, replicas);
    const tesk::testcluster::SimFid root =
        cluster.fs_namespace().AddContainer(2049, owner.uid, owner.gids.front());
    // Streams kept from an earlier start serve on as they are.
    std::set<std::string> kept;
    // All names are asked about before a stream is added, so kept holds only streams that were
    // there before this run and not one made by the next loop.
    for (const StreamOption &stream : streams) {
      if (HasStreamTable(&cluster, root, stream.name)) kept.insert(stream.name);
    }
    for (const StreamOption &stream : streams) {
      // A kept stream is left alone, so a different PARTITIONS on this start has no effect on it.
      if (kept.count(stream.name) != 0) continue;
      if (const int error = AddStreamTable(&cluster, root, stream.name, owner, stream.partitions)) {
        fprintf(stderr, "teskcluster: cannot make the stream /%s: %s (%d)\n", stream.name.c_str(),
                strerror(error), error);
        // The cluster is already serving here, so it is stopped before leaving.
        cluster.Stop();
        return 1;
      }
    }
  }
  printf("cluster %s%s\n", options.name.c_str(), options.secure ? " secure" : "");
  printf("TESK_HOME=%s\n", cluster.folder().home().c_str());
  printf("clusters file %s\n", cluster.folder().ClustersFilePath().c_str());
  printf("core-site %s\n", cluster.folder().CoreSitePath().c_str());
  for (size_t i = 0; i < cluster.size(); ++i) {
    // The endpoint is asked of the running node, which gives the real port even when none was
    // chosen on the command line.
    printf("node %s %s\n", cluster.node(i).config().name.c_str(),
           cluster.node(i).Endpoint().c_str());
  }
  // Lists every stream asked for, kept or new.
  for (const StreamOption &stream : streams) printf("stream /%s\n", stream.name.c_str());
  for (const User &user : cluster.options().users) {
    printf("ticket file %s %s\n", user.name.c_str(),
           cluster.folder().TicketFilePath(user.name).c_str());
  }
  if (options.secure) {
    printf("TESK_TICKETFILE_LOCATION=%s\n",
           cluster.folder().TicketFilePath(cluster.options().users.front().name).c_str());
  }
  printf("ready\n");
  // Output to a pipe or file is buffered in full, so without the flush a program waiting for
  // "ready" would see nothing while main sleeps in sigwait.
  fflush(stdout);

  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM, and returns at once if one is already pending. Taking the
  // signal here lets Stop run as ordinary code instead of inside a signal handler.
  sigwait(&stop, &signal_number);
  cluster.Stop();
  return 0;
}
