/*
 * Evaluates access expressions by splitting on "|" and then on "&", which makes "&" bind closer.
 * SimFamilyReadable applies this to each read expression of a table's family.
 */
#include "testcluster/programs/sim_aces.h"

#include <algorithm>
#include <cstdlib>

namespace tesk {
namespace testcluster {

namespace {

std::vector<std::string> Split(const std::string &text, char separator) {
  // Starting with one part means empty text yields one empty term, which does not hold, so an
  // empty expression allows nobody.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else if (c != ' ') {
      parts.back().push_back(c);
    }
  }
  return parts;
}

bool TermHolds(std::string term, uint32_t uid, const std::vector<uint32_t> &gids) {
  bool negate = false;
  while (!term.empty() && term[0] == '!') {
    negate = !negate;
    term.erase(0, 1);
  }
  bool holds = false;
  if (term == "p") {
    holds = true;
  } else if (term.size() > 2 && term[1] == ':') {
    // The size check above keeps out a bare "u:", which would parse as 0 and match uid 0.
    const uint32_t id = static_cast<uint32_t>(std::strtoul(term.c_str() + 2, nullptr, 10));
    if (term[0] == 'u') holds = id == uid;
    if (term[0] == 'g') holds = std::find(gids.begin(), gids.end(), id) != gids.end();
  }
  return holds != negate;
}

}  // namespace

bool SimAceAllows(const std::string &expression, uint32_t uid, const std::vector<uint32_t> &gids) {
  for (const std::string &alternative : Split(expression, '|')) {
    bool all = true;
    for (const std::string &term : Split(alternative, '&')) all = all && TermHolds(term, uid, gids);
    if (all) return true;
  }
  return false;
}

// Several read expressions on one family must all allow the caller. A familyId that matches no
// family returns true.
bool SimFamilyReadable(const SimTable &table, int32_t familyId, uint32_t uid,
                       const std::vector<uint32_t> &gids) {
  for (const fs::ColumnFamilyAttr &family : table.schema.families) {
    if (family.schfamily().id() != familyId) continue;
    for (const fs::AccessControlExpression &ace : family.aces()) {
      if (ace.accesstype() == kFamilyReadData && !SimAceAllows(ace.expression(), uid, gids)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
