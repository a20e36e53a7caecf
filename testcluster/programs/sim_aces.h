// Access-control expressions as the simulated servers judge them: terms
// "p" (everyone), "u:<uid>" and "g:<gid>", each optionally preceded by
// "!", joined by "|" (or) and "&" (and, binding closer). A family's read
// expression decides whether a caller may read the family's data; a
// family without one is readable by everyone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// The access type of a family's read expression.
constexpr int kFamilyReadData = 26;

bool SimAceAllows(const std::string &expression, uint32_t uid, const std::vector<uint32_t> &gids);
bool SimFamilyReadable(const SimTable &table, int32_t familyId, uint32_t uid,
                       const std::vector<uint32_t> &gids);

}  // namespace testcluster
}  // namespace tesk
