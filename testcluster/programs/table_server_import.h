// Bulk imports of the simulated table server (program 35): a tablet takes
// the spill segments or the bucket file the bulk loader wrote, kept opaque.
// The server checks only what a loader reacts to: the tablet still exists
// (116 otherwise), the keys lie inside it (34), and the request names what
// it imports (22).
#pragma once

#include <string>

#include "testcluster/program_module.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// Fills `answer` for procedures 106 and 108; false for any other.
bool ServeTableImport(TableModel *tables, uint16_t procedure, const std::string &request,
                      Answer *answer);

}  // namespace testcluster
}  // namespace tesk
