/*
 * Reads a key range run by run: each run is one scan request to the tablet that holds the next
 * start key, and rows are dealt out until the run is used up. The row index and the data offset
 * advance together through the run's row list and its byte buffer. A row handed out borrows the
 * scanner's memory and is good only until the next row is asked for.
 */
#include "table/json/table_row_scanner.h"

#include <cstdlib>

#include "fs/client/fenn_client.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"

namespace tesk {

TableRowScanner::TableRowScanner(FennClient *client, TableHandle *table, std::string start,
                                 std::string stop, uint64_t rowsPerRun)
    : client_(client),
      table_(table),
      next_(std::move(start)),
      stop_(std::move(stop)),
      rowsPerRun_(rowsPerRun) {}

TableRowScanner::~TableRowScanner() { std::free(buffer_); }

int TableRowScanner::FetchRun() {
  for (int refresh = 0;; ++refresh) {
    TabletEntry tablet;
    int error = TabletCache::GetTablet(table_, client_, next_, &tablet, false);
    if (error != 0) return error;
    fs::ScanRequest request;
    request.set_startrow(next_);
    if (!stop_.empty()) request.set_stoprow(stop_);
    request.set_maxrows(rowsPerRun_);
    request.set_schemaversion(table_->schemaVersion());
    error = client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    if (error != 0) return error;
    run_.Clear();
    error = DBScanRPC(client_, table_, tablet.fid, &request, &run_, nullptr, nullptr, &buffer_,
                      &capacity_, &length_);
    if (error == kTableKeyOutOfRange || error == kTableStale) {
      // The cached tablet no longer fits the key, so its entry is dropped and the same start key
      // is looked up again, up to kMaxTabletRefreshes times.
      if (refresh == kMaxTabletRefreshes) return error;
      TabletCache::RemoveTablet(table_, tablet);
      continue;
    }
    if (error != 0) return error;
    rowIndex_ = 0;
    offset_ = 0;
    // A run that names where the next begins must get somewhere.
    if (run_.has_nextrow() && run_.rows_size() == 0 && CompareKeys(run_.nextrow(), next_) <= 0) {
      return kTableInvalid;
    }
    // The server's own continuation key comes first. Otherwise the tablet is finished: one ending
    // at "m" with the stop key "t" leads on to "m", while the stop key "k" ends the scan, as does
    // a tablet without an end key.
    if (run_.has_nextrow()) {
      next_ = run_.nextrow();
    } else if (tablet.endKey.empty() || (!stop_.empty() && CompareKeys(tablet.endKey, stop_) >= 0)) {
      ended_ = true;
    } else {
      next_ = tablet.endKey;
    }
    return 0;
  }
}

int TableRowScanner::Next(ScannedRow *row, bool *hasRow) {
  *hasRow = false;
  // A loop, because a run may bring no rows although the scan goes on in the next tablet.
  while (rowIndex_ == run_.rows_size()) {
    if (ended_) return 0;
    if (const int error = FetchRun()) return error;
  }
  const fs::ScanRow &scanned = run_.rows(rowIndex_++);
  familyIds_.clear();
  familySizes_.clear();
  uint64_t dataLength = 0;
  for (const fs::FamilyValueIndex &family : scanned.familyindexes()) {
    familyIds_.push_back(family.familyid());
    familySizes_.push_back(static_cast<int32_t>(family.valuelen()));
    dataLength += family.valuelen();
  }
  // The run's data was checked against these sizes when it arrived.
  row->keyLength = scanned.keylen();
  row->dataLength = dataLength;
  row->buffer = reinterpret_cast<const uint8_t *>(buffer_ + offset_);
  row->familyIds = familyIds_.data();
  row->familySizes = familySizes_.data();
  row->familyCount = static_cast<int32_t>(familyIds_.size());
  // Moves past this row's key and data: with 4 and 16 bytes, the next row starts 20 further on.
  offset_ += row->keyLength + dataLength;
  *hasRow = true;
  return 0;
}

}  // namespace tesk
