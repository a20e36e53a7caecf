// Merging of the replication statistics that the containers of a table's
// volume report, one TableReplicaStatus list per container.
#pragma once

#include <google/protobuf/repeated_field.h>

#include "dbserver.pb.h"

namespace tesk {

using ReplicaStatusList =
    google::protobuf::RepeatedPtrField<fs::TableReplicaStatus>;

// Adds the entries of `report` to `merged`. An entry whose replicaid is
// already there is combined with it: the smallest non-zero minpendingts,
// the largest maxpendingts, pending buckets, bytes, puts and the field-7
// count summed, and each error whose code is not yet listed appended.
// Other entries are appended as they are.
void MergeReplicaStatuses(const ReplicaStatusList &report,
                          ReplicaStatusList *merged);

// Replaces the server's listed statuses `listed` by the freshly gathered
// `fresh`, keeping from the server's list what only it knows: each listed
// entry's copy progress and errors go to the first fresh entry of the same
// replicaid, or to a new entry holding only those three fields.
void TakeFreshStatuses(const ReplicaStatusList &fresh, ReplicaStatusList *listed);

}  // namespace tesk
