#include "platform/build_info.h"

#ifndef TESK_BUILD_VERSION
#error "TESK_BUILD_VERSION is set by the build"
#endif
#ifndef TESK_SOURCE_REVISION
#error "TESK_SOURCE_REVISION is set by the build"
#endif

namespace tesk {

const char *GetBuildVersionString() { return TESK_BUILD_VERSION; }

const char *GetVersionIdString() {
  return "$Id: tesk-version: " TESK_BUILD_VERSION " " TESK_SOURCE_REVISION " $";
}

}  // namespace tesk
