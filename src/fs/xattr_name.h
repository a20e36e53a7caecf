// Classification of extended-attribute names before they are sent.
#pragma once

#include <string_view>

#include "fileserver.pb.h"

namespace tesk {

// The name space of a full extended-attribute name, as its code (the
// XAttrType value): "ace" exactly, or one of the prefixes "raw", "user",
// "system", "trusted", "security" followed by a dot and at least one
// character. 0 for any other name, after an ERROR line that says why.
int ValidateXAttrName(std::string_view name);

// True for the name of the attribute that stands for a file's security
// policies; such names are served by the policy operations and never sent
// in an extended-attribute request.
bool IsReservedXAttrName(std::string_view name);

}  // namespace tesk
