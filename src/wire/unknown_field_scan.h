// Questions about the unknown fields that a lite message kept when it was
// parsed (field numbers it does not know, and enumeration values outside
// their enumeration, which land there under their field's number).
#pragma once

#include <string>

namespace tesk {

// Whether the serialised unknown fields `unknown` (a lite message's
// unknown_fields()) hold a field of number `fieldNumber`. Bytes that do not
// scan as fields answer false.
bool UnknownFieldsHold(const std::string &unknown, int fieldNumber);

}  // namespace tesk
