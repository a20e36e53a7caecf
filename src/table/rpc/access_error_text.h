// Text of a failed table call for its failure line: the refused access
// ("Permission denied(13), action=..., user=..., family=...:...") when the
// reply says which access was refused, else the error's text.
#pragma once

#include <string>

#include "dbserver.pb.h"

namespace tesk {

std::string FormatAccessError(const fs::AccessResponse *access, uint32_t uid, int error);

}  // namespace tesk
