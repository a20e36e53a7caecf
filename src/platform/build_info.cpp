/*
 * Returns string literals joined from build macros at compile time, so callers never free them.
 */
#include "platform/build_info.h"

#include "build_info_values.h"

namespace tesk {

const char *GetBuildVersionString() { return TESK_BUILD_VERSION; }

const char *GetVersionIdString() {
  return "$Id: tesk-version: " TESK_BUILD_VERSION " " TESK_SOURCE_REVISION " $";
}

}  // namespace tesk
