// The restart suite's `hb_*` client: puts of new rows (two columns), new
// versions of a column and deletes of a column's every version, each sent
// unbuffered and waited for, on one client that lives through the
// restarts. It remembers what each callback said; Verify reads every row
// through a fresh connection with all its versions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "restarting_cluster.h"
#include "tesk/hbase.h"

namespace tesk::testing_restarts {

class TableWriter : public Workload {
 public:
  // Makes table `path` with the family "f" (five versions); false from
  // ok() when it could not.
  explicit TableWriter(std::string path);
  ~TableWriter() override;
  bool ok() const { return client_ != nullptr; }
  void Step(CallCount *calls) override;
  // Every cell a callback with 0 wrote reads back exactly, every cell an
  // acknowledged delete removed stays away; where a call failed, the row
  // holds what it held before or what the call sent; every failed call
  // said so with a non-zero error; no call outlasted the time-outs.
  void Verify() override;

 private:
  using Cell = std::pair<std::string, int64_t>;  // qualifier, time stamp
  struct Row {
    std::string key;
    std::map<Cell, std::string> cells;  // what the acknowledged calls left
    // Once a call on the row failed, it is left alone: what that call may
    // have done.
    bool failed = false;
    std::map<Cell, std::string> maybeWritten;
    bool maybeDeletedB = false;
  };
  // Sends `mutation` and waits for its callback: its error, or -1 when it
  // never came within the call limit (noted as a fault).
  int32_t Send(CallCount *calls, const char *what, hb_mutation_t mutation);
  // A row the next version or delete may go to (one without failures,
  // holding `qualifier` when not empty); null when none.
  Row *Pick(uint64_t step, const std::string &qualifier);

  std::string path_;
  hb_connection_t connection_ = nullptr;
  hb_client_t client_ = nullptr;
  std::vector<Row> rows_;
  uint64_t steps_ = 0;
  std::vector<std::string> faults_;  // calls that broke the rules
  int failures_ = 0;
};

}  // namespace tesk::testing_restarts
