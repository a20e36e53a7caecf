// The restart suite's `hdfs*` writer: files made one after another, each
// written in pieces with a flush after each and closed, on one connection
// that lives through the restarts. It remembers what each call was told;
// Verify reads every file through a fresh client.
#pragma once

#include <string>
#include <vector>

#include "restarting_cluster.h"
#include "tesk/hdfs.h"

namespace tesk::testing_restarts {

class HdfsWriter : public Workload {
 public:
  // Files go into `dir` (made here); false from ok() when it could not be.
  explicit HdfsWriter(std::string dir);
  ~HdfsWriter() override;
  bool ok() const { return fs_ != nullptr; }
  void Step(CallCount *calls) override;
  // Every byte a flush or close that returned 0 covered reads back
  // exactly; bytes past them are the written ones or zeros; every failed
  // call set errno; no call outlasted the time-outs.
  void Verify() override;

 private:
  struct File {
    std::string path;
    std::string data;     // what the writer writes into it, in pieces
    size_t written = 0;   // bytes hdfsWrite took
    size_t acked = 0;     // bytes a flush or close that returned 0 covered
    bool closed = false;  // a close returned 0
  };
  // Times one call and counts it; notes a failure without errno.
  template <typename Call>
  auto Timed(CallCount *calls, const char *what, Call call);
  // A call failed: the file is closed (a close that returns 0 covers what
  // was written) and the next file begins.
  void GiveUp(CallCount *calls);

  std::string dir_;
  hdfsFS fs_ = nullptr;
  hdfsFile open_ = nullptr;
  std::vector<File> files_;
  std::vector<std::string> faults_;  // calls that broke the rules
  int failures_ = 0;
};

}  // namespace tesk::testing_restarts
