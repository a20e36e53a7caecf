// The table server's replication and tablet-maintenance procedures: the
// replica and index listing (64), a container's statistics share (65), a
// tablet's replicated time (122), tablet statistics (7), split (101),
// forced compaction (103), merge (104) and the gateway lookup (110).
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/program_module.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// Fills `answer`; false for a procedure served elsewhere.
bool ServeReplicationProcedure(TableModel *tables, uint16_t procedure, const std::string &request,
                               Answer *answer);

}  // namespace testcluster
}  // namespace tesk
