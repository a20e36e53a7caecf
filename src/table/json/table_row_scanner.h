// Rows of a key range of one table, run by run from the table server and
// tablet by tablet in key order, as JSON row source. A tablet that split
// or moved under the scan is looked up again from the next key wanted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "table/json/json_table_calls.h"

namespace tesk {

class FennClient;
class TableHandle;

class TableRowScanner : public JsonRowSource {
 public:
  // Times one key is looked up again after its tablet split or moved.
  static constexpr int kMaxTabletRefreshes = 10;

  // Rows from `start` (empty: the first) to before `stop` (empty: the
  // end), at most `rowsPerRun` per call.
  TableRowScanner(FennClient *client, TableHandle *table, std::string start, std::string stop,
                  uint64_t rowsPerRun = 1000);
  ~TableRowScanner() override;
  TableRowScanner(const TableRowScanner &) = delete;
  TableRowScanner &operator=(const TableRowScanner &) = delete;

  // The row stays valid until the next call.
  int Next(ScannedRow *row, bool *hasRow) override;

 private:
  int FetchRun();

  FennClient *client_;
  TableHandle *table_;
  std::string next_;  // first key of the next run
  std::string stop_;
  uint64_t rowsPerRun_;
  bool ended_ = false;

  char *buffer_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
  fs::ScanResponse run_;
  int rowIndex_ = 0;
  uint64_t offset_ = 0;
  std::vector<int32_t> familyIds_;
  std::vector<int32_t> familySizes_;
};

}  // namespace tesk
