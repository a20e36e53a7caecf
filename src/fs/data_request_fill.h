// Fields of the read and write requests that do not depend on the data.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"

namespace tesk {

// What every read request carries: the caller's credentials, the client id,
// flags 19 and 21 true and the number of earlier attempts.
void FillReadBasics(const fs::CredentialsMsg &creds, uint64_t clientId,
                    int32_t retryCount, fs::ReadFileRequest *request);

// Sets `num13` to 3 for a read sent as FileReadMCProc (local mark allowed)
// and clears it for the older procedure.
void MarkReadProcedure(uint32_t procedure, fs::ReadFileRequest *request);

// Clears what one write attempt added, so that a repeat starts clean.
void ClearWriteAttempt(fs::WriteFileRequest *request);

}  // namespace tesk
