// Which kind of replica a table replica descriptor stands for.
#pragma once

#include "dbserver.pb.h"

namespace tesk {

enum class ReplicaKind { kTable, kSecondaryIndex, kChangeLog };

// By the descriptor's type name, compared byte-wise with the table server's
// change-log and secondary-index type names; anything else (or no name) is
// a table replica. Used after a replica has been added.
ReplicaKind ReplicaKindByTypeName(const fs::TableReplicaDesc &desc);

// A descriptor that carries an index definition is a secondary index.
inline bool IsSecondaryIndex(const fs::TableReplicaDesc &desc) {
  return desc.has_siinfo();
}

}  // namespace tesk
