// Classification of extended-attribute names before they are sent.
#pragma once

#include <string_view>

#include "fileserver.pb.h"

namespace tesk {

// The name space of a full extended-attribute name: "ace" exactly, or one of
// the prefixes "raw", "user", "system", "trusted", "security" followed by a
// dot and at least one character. Returns 0 and sets `type`, or 22 (EINVAL)
// for any other name.
int ClassifyXAttrName(std::string_view name, fs::XAttrType *type);

// True for the name of the attribute that stands for a file's security
// policies; such names are served by the policy operations and never sent
// in an extended-attribute request.
bool IsPolicyXAttrName(std::string_view name);

}  // namespace tesk
