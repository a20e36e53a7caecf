// Filling of the attribute-change requests that the client makes on its own.
#pragma once

#include "fileserver.pb.h"

namespace tesk {

// Access-time update (sent as UpdateAtimeProc): `node`, `creds`, flags 3 and
// 7 true, and a `sattr` with only its access-time-now flag set.
void FillAccessTimeUpdate(const fs::FidMsg &node, const fs::CredentialsMsg &creds,
                          fs::SetattrRequest *request);

// Modification-time update that follows the client's writes: as above, with
// a `sattr` that has only its modification- and change-time-now flags set.
void FillModifyTimeUpdate(const fs::FidMsg &node, const fs::CredentialsMsg &creds,
                          fs::SetattrRequest *request);

}  // namespace tesk
