// The argument text of a cluster command: the host-stats service splits it
// at blanks, so every item must be one plain word.
#pragma once

#include <string>
#include <vector>

namespace tesk {

// Joins `items` with blanks: 0, or 22 when an item is empty, holds white
// space or a control character, or starts with '-' (it would read as an
// option or as several items).
int BuildCommandArgs(const std::vector<std::string> &items, std::string *args);

}  // namespace tesk
