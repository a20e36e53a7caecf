/*
 * Sorts a replica descriptor by comparing its type name with the default values of two
 * DBInternalDefaults fields, read from the protobuf default instance.
 */
#include "table/replication/replica_kind.h"

namespace tesk {

ReplicaKind ReplicaKindByTypeName(const fs::TableReplicaDesc &desc) {
  if (!desc.has_replicatypename()) return ReplicaKind::kTable;
  const auto &names = fs::DBInternalDefaults::default_instance();
  if (desc.replicatypename() == names.changelogreplicatype()) {
    return ReplicaKind::kChangeLog;
  }
  if (desc.replicatypename() == names.sireplicatype()) {
    return ReplicaKind::kSecondaryIndex;
  }
  return ReplicaKind::kTable;
}

}  // namespace tesk
