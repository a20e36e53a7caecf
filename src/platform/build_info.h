// The library's version texts, fixed when the library is built.
#pragma once

namespace tesk {

// "major.minor.maintenance.patch.YYYYMMDDhhmmss.tag"
const char *GetBuildVersionString();
// "$Id: tesk-version: <build version> <40-hex source revision> $"
const char *GetVersionIdString();

}  // namespace tesk
