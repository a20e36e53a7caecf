// The line a read that gives up on a piece leaves: the file, the error by
// its text and number, the piece and its fid; errors that are part of a
// normal read's life (136, 10019, 20024) at debug level only.
#pragma once

#include <cstdint>

#include "fileserver.pb.h"

namespace tesk {

void LogReadFailure(const char *fileName, int error, uint64_t offset, uint64_t count,
                    const fs::FidMsg &fid);

}  // namespace tesk
