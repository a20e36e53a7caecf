// The index lists of a table as each user last received them: an index
// listing asked without statistics is served from here while the table's
// schema version is the one the listing was made at.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "dbserver.pb.h"

namespace tesk {

class IndexInfoCache {
 public:
  // Keeps the descriptors of `listing` for user `uid` at `schemaVersion`.
  void Update(uint32_t uid, uint64_t schemaVersion, const fs::TableReplicaListResponse &listing);
  // Fills `response` (status 0 and the descriptors) when user `uid` has a
  // list made at `schemaVersion`; whether it did.
  bool Get(uint32_t uid, uint64_t schemaVersion, fs::TableReplicaListResponse *response) const;
  void Clear();

 private:
  struct Entry {
    uint64_t schemaVersion = 0;
    google::protobuf::RepeatedPtrField<fs::TableReplicaDesc> indexes;
  };
  mutable std::mutex mutex_;
  std::map<uint32_t, Entry> byUser_;
};

}  // namespace tesk
