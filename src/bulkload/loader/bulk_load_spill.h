// One tablet's share of a bulk load: the in-memory spill of its rows, the
// tablet it goes to (and, in incremental mode, the partition end it must
// not reach), the spill file it is written into and the writer that lays
// it out. It answers the spill's schema questions from the table's cached
// schema. Owned by one thread at a time (the appender, then a worker).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bulkload/spill/family_time_range.h"
#include "bulkload/spill/spill.h"
#include "bulkload/spill/spill_writer.h"
#include "bulkload/spill/table_schema_base.h"
#include "dbserver.pb.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class Inode;

namespace bulkload {

class BulkLoader;

class BulkLoadSpill : public TableSchemaBase {
 public:
  // A spill for `tablet`, starting at row `key`.
  BulkLoadSpill(BulkLoader *loader, TabletEntry *tablet, std::string_view key);
  ~BulkLoadSpill() override;

  const fs::SchemaFamily *GetSchemaFamily(int32_t familyId) override;
  bool IgnoreCompression() override { return false; }

  // Writes the spill into a new spill file: 0 or a positive error, kept
  // as write_error() until the next write.
  int WriteSpill();
  // The error of the last WriteSpill: a spill that holds no complete file
  // is never sent for import.
  int write_error() const { return writeError_; }
  // Flushes and closes the open spill file: 0 when none is open.
  int FlushSpillFile();
  // The tablet of the first row again (a fresh lookup when it is the same
  // one): 0 or the lookup's error.
  int RefreshTablet();
  // After a stale answer: 116 when a fresh lookup still names the same
  // tablet, else 0 with the new one taken.
  int CheckTablet();
  // Closes an open spill file and frees the rows.
  void Release();

  Spill &spill() { return *spill_; }
  TimeRangeTable &ranges() { return ranges_; }
  const fs::FidMsg &tablet() const { return tablet_; }
  const fs::FidMsg &spill_fid() const { return spillFid_; }
  const std::string &end_key() const { return endKey_; }
  bool first() const { return first_; }
  void set_first(bool first) { first_ = first; }
  uint64_t logical_blocks() const { return logicalBlocks_; }
  const SpillWriter &writer() const { return writer_; }
  std::string_view FirstKey() const;
  std::string_view LastKey() const;

  BulkLoadSpill *next = nullptr;

 private:
  int LookupTablet(TabletEntry *entry);
  int WriteNewFile();

  BulkLoader *loader_;
  std::unique_ptr<Spill> spill_;
  TimeRangeTable ranges_;
  fs::FidMsg tablet_;
  fs::FidMsg spillFid_;
  Inode *file_ = nullptr;
  bool first_ = false;
  std::string endKey_;
  SpillWriter writer_;
  uint64_t logicalBlocks_ = 0;
  int writeError_ = 0;
  fs::SchemaFamily family_;
};

}  // namespace bulkload
}  // namespace tesk
