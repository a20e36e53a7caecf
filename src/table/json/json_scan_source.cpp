/*
 * Hands out rows one by one from a batch that the scanner refills, and keeps an error from opening
 * the scanner so that Next can report it.
 */
#include "table/json/json_scan_source.h"

#include "dbserver.pb.h"

namespace tesk {

JsonScanSource::JsonScanSource(FennClient *client, TableHandle *table, const std::string &start,
                               const std::string &stop) {
  openError_ = scanner_.Init(client, table, reinterpret_cast<const uint8_t *>(start.data()),
                             static_cast<int64_t>(start.size()),
                             reinterpret_cast<const uint8_t *>(stop.data()),
                             static_cast<int64_t>(stop.size()), fs::RowConstraint(), true, false,
                             false);
}

JsonScanSource::~JsonScanSource() { scanner_.Close(); }

int JsonScanSource::Next(ScannedRow *row, bool *hasRow) {
  *hasRow = false;
  if (openError_ != 0) return openError_;
  // Both start at 0, so the first call fetches too. An empty fetch means the end of the range:
  // `*hasRow` stays false and the result is 0.
  if (index_ == count_) {
    index_ = count_ = 0;
    if (const int error = scanner_.Next(kRowsPerCall, rows_, &count_)) return error;
    if (count_ == 0) return 0;
  }
  *row = rows_[index_++];
  *hasRow = true;
  return 0;
}

}  // namespace tesk
