// The object-store service's defaults (S3ServerDefaults): one process-wide
// message, made when the first client starts and never freed. Nothing
// fills it in, so its readers see the schema's defaults.
#pragma once

#include "grixs3server.pb.h"

namespace tesk {

// Makes the process-wide message when it does not exist yet.
void CreateS3ServerDefaults();
// The process-wide message (made first when no client made it yet).
const fs::S3ServerDefaults &S3Defaults();

}  // namespace tesk
