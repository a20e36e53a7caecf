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

// Whether a successful write leaves the file's modification time to a
// deferred update: when the server did not update it itself and the write
// does not lie in the primary fid's first 64 KiB.
bool NeedsDeferredMtimeUpdate(uint64_t fileOffset, bool dataInPrimaryFid,
                              const fs::WriteFileResponse &reply);

// A chunk allocation for a write: flags 4 and 8 true, flag 6 false and the
// kind of network address the client has.
void FillAllocateFidRequest(const fs::FidMsg &primaryFid, uint64_t chunkIndex,
                            fs::IPType ipType, const fs::CredentialsMsg &creds,
                            fs::AllocateFidRequest *request);

// Result of an allocation: its status, or EINVAL when a successful reply
// names no usable fid (none, or container id 0).
int ReadAllocateFidReply(const fs::AllocateFidResponse &reply);

}  // namespace tesk
