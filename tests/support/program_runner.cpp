/*
 * Spawns the cluster program with its standard output on a pipe, gathers its lines until "ready",
 * and later signals and reaps it. RunningCluster carries the pid and the stream from the launch to
 * the stop.
 */
#include "support/program_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tesk::testing {

namespace {
const std::string kProgram = std::string(TESK_BINARY_DIR) + "/testcluster/teskcluster";
}  // namespace

std::string RunningCluster::After(const std::string &prefix) const {
  for (const auto &line : lines) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

bool LaunchTeskcluster(const std::vector<std::string> &args, RunningCluster *run) {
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
  const int error =
      posix_spawn(&run->pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or fgets would never see end of file if the child
  // exits before "ready".
  close(pipe_fds[1]);
  if (error) {
    close(pipe_fds[0]);
    run->pid = -1;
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
  // The output ended without "ready", but pid and out stay set, so StopTeskcluster is still needed
  // to reap the child and close the stream.
  return false;
}

int StopTeskcluster(RunningCluster *run, int signal_number) {
  // The check matters because kill with pid -1 would signal every process this user may signal.
  if (run->pid > 0) kill(run->pid, signal_number);
  int status = 0;
  if (run->pid > 0) waitpid(run->pid, &status, 0);
  if (run->out) fclose(run->out);
  run->out = nullptr;
  run->pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tesk::testing
