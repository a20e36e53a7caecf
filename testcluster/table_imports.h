// What the simulated table server knows of bulk imports beside its table
// model: the tables that carry the bulk-load attribute (their spills are
// imported as segments) and the scripted answers of the next imported
// spills. One record per table model, made on first use. Thread-safe.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

class TableImports {
 public:
  struct Answer {
    int32_t status = 0;
    std::string splitKey;  // with 77
    // Results a segment reply lists for the spill (a faulty server: 0 or 2).
    int results = 1;
  };

  void SetBulkLoad(const SimFid &table, bool on);
  bool BulkLoad(const SimFid &table);
  // The next imported spills (segments or buckets), one answer a spill;
  // nothing is imported for them. Status 0 imports the spill as usual.
  void Script(const std::vector<Answer> &answers);
  bool Take(Answer *answer);

 private:
  std::mutex mutex_;
  std::set<SimFid> bulkLoad_;
  std::vector<Answer> answers_;  // front first
};

// The record of `tables`.
TableImports &ImportsOf(const TableModel &tables);

}  // namespace testcluster
}  // namespace tesk
