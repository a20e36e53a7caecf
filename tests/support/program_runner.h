// Test support: runs the teskcluster program as a child process and reads
// what it prints up to its "ready" line.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tesk::testing {

struct RunningCluster {
  pid_t pid = -1;
  FILE *out = nullptr;
  std::vector<std::string> lines;  // printed before "ready"

  // The rest of the first printed line that starts with `prefix`.
  std::string After(const std::string &prefix) const;
};

// Starts build/testcluster/teskcluster with `args`; true once it printed
// "ready".
bool LaunchTeskcluster(const std::vector<std::string> &args, RunningCluster *run);
// Sends `signal_number` and waits: the exit status, or -1 when it did not
// exit normally.
int StopTeskcluster(RunningCluster *run, int signal_number);

}  // namespace tesk::testing
