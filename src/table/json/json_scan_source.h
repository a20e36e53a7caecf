// The rows of a key range of a JSON table as a JSON row source, read from
// one Scanner (buffered puts of the table are flushed before the first
// fetch).
#pragma once

#include <cstdint>
#include <string>

#include "table/json/json_table_calls.h"
#include "table/scan/scanner.h"

namespace tesk {

class FennClient;
class TableHandle;

class JsonScanSource : public JsonRowSource {
 public:
  static constexpr int kRowsPerCall = 256;

  // Rows from `start` (empty: the first) to before `stop` (empty: the end).
  JsonScanSource(FennClient *client, TableHandle *table, const std::string &start,
                 const std::string &stop);
  ~JsonScanSource() override;
  JsonScanSource(const JsonScanSource &) = delete;
  JsonScanSource &operator=(const JsonScanSource &) = delete;

  // The row stays valid until the next call.
  int Next(ScannedRow *row, bool *hasRow) override;

 private:
  Scanner scanner_;
  int openError_ = 0;
  ScannedRow rows_[kRowsPerCall];
  int32_t count_ = 0;
  int32_t index_ = 0;
};

}  // namespace tesk
