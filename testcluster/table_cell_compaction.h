// How much of a column's history a write to the simulated table server
// keeps, as a server's compaction would.
#pragma once

#include <cstdint>

namespace tesk {
namespace testcluster {

// Versions a write keeps per column beyond the family's max versions (the
// rest go): deleting newer versions brings these back.
constexpr int32_t kSimSpareVersions = 64;

}  // namespace testcluster
}  // namespace tesk
