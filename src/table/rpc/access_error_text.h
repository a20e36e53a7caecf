// Text of a failed table call for its failure line: the refused access
// ("Permission denied(13), action=..., user=..., family=...:...") when the
// reply says which access was refused, else the error's text and number.
#pragma once

#include <string>

#include "dbserver.pb.h"

namespace tesk {

class TableHandle;

// The text with the family's name `family` (empty when unknown).
std::string AccessErrorText(const char *user, int error, const fs::AccessResponse *access,
                            const std::string &family);

// The text for the user of `uid`, the family named from the schema cached
// on `table` (may be null: no family name).
std::string TableAccessErrorText(TableHandle *table, uint32_t uid, int error,
                                 const fs::AccessResponse *access);

}  // namespace tesk
