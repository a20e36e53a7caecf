// File data procedures of the simulated file server (program 28): reads
// with per-block checksums and bulk data (compressed pages as they were
// written, encrypted when the request asks for it), writes whose block
// checksums are checked (119 on a bad one) and whose compressed blocks are
// decompressed with the server's own codecs, file-id maps, chunk
// allocation, sync, advice, hole punching and access-time updates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

bool IsFileDataProcedure(uint16_t procedure);
// Fills `answer`; false for a procedure not served (the MC forms while the
// store has them switched off).
bool ServeFileData(FileStore *store, FsNamespace *names, uint16_t procedure,
                   const std::string &request, std::string_view bulk, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
