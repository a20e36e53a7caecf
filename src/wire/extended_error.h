// Extended error codes returned beside the plain error number.
#pragma once

#include "error.pb.h"

namespace tesk {

// The text of code ErrSecurityPolicyTaggingNotAllowed: the default of
// TeskExtendedErrorString.errorstring, held by one process-wide instance
// built when the library loads.
const char *TeskExtendedErrorText();

// The text of an extended error code in a failure line: that default text
// for ErrSecurityPolicyTaggingNotAllowed, else ApiCommonErrorString's.
const char *ExtendedErrorString(long long code);

// The result an ExtendedError makes of an operation: its code when set and
// not 0, else 0.
int ExtendedErrorResult(const fs::ExtendedError &error);

}  // namespace tesk
