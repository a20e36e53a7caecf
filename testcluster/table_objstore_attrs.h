// What the simulated table server keeps of object-store table attributes
// beside its table model: per table the isOLT flag, the bucket's version
// strings and the prepare-for-delete time stamp, changed by attribute
// modifications and reported with the table's attributes. A change of the
// bucket's versions applies only while every version the request asks to
// verify is the one held (compare and set). One record per table model,
// made on first use. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// The answer to a bucket-version change whose verified versions moved on.
constexpr int32_t kSimBucketVersionsMoved = 125;

class TableObjectStoreAttrs {
 public:
  struct State {
    bool isOLT = false;
    bool hasVersions = false;
    fs::S3BucketVnInfo versions;
    uint64_t prepareForDelete = 0;
  };

  // Applies the object-store fields of `attr`: 0, or
  // kSimBucketVersionsMoved with nothing changed.
  int32_t Modify(const SimFid &table, const fs::TableAttr &attr,
                 const fs::S3BucketVnInfo *verify);
  // Writes what is held of `table` into `attr` (nothing when never set).
  void Report(const SimFid &table, fs::TableAttr *attr);
  State Of(const SimFid &table);

 private:
  std::mutex mutex_;
  std::map<SimFid, State> tables_;
};

// The record of `tables`.
TableObjectStoreAttrs &ObjectStoreAttrsOf(const TableModel &tables);

}  // namespace testcluster
}  // namespace tesk
