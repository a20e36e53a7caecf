// A server of a benchmark in a process of its own, so that its CPU time is
// told apart from the client's: started with its output on a pipe, read
// line by line up to the line that says it serves, then stopped (SIGTERM,
// and its standard input closed) when the object goes. The server dies
// with the benchmark, too, should that crash.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class ServerProcess {
 public:
  // Runs `argv` (its program first) and collects its output lines until
  // one equals `readyLine`; false when it ended before.
  bool Start(const std::vector<std::string> &argv, const std::string &readyLine) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a threaded process.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    file_ = fdopen(out[0], "r");
    char line[4096];
    while (file_ != nullptr && fgets(line, sizeof line, file_) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text == readyLine) {
        // Whatever it says later is read and dropped, so that it never
        // blocks on a full pipe.
        drain_ = std::thread([file = file_] {
          char rest[4096];
          while (fgets(rest, sizeof rest, file) != nullptr) {
          }
        });
        return true;
      }
      lines_.push_back(text);
    }
    return false;
  }

  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (input_ >= 0) close(input_);
      waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (file_ != nullptr) fclose(file_);
  }

  // The lines it wrote before the ready line.
  const std::vector<std::string> &lines() const { return lines_; }

  // The value of the first line "NAME=VALUE" it wrote; empty when none.
  std::string Value(const std::string &name) const {
    for (const std::string &line : lines_) {
      if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    }
    return std::string();
  }

  // The CPU time the server's threads have run, ns (from the scheduler's
  // figures, which are exact where the tick counts of /proc/PID/stat are
  // 10 ms steps).
  int64_t CpuNanos() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    int64_t total = 0;
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    while (dirent *entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
      int64_t ran = 0;
      if (stat >> ran) total += ran;
    }
    closedir(dir);
    return total;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE *file_ = nullptr;
  std::thread drain_;
  std::vector<std::string> lines_;
};

// The CPU time (user and system) this process has used, ns.
inline int64_t ProcessCpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
