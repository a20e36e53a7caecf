// File data procedures of the simulated file server (program 28): reads
// with per-block checksums and bulk data (compressed pages as they were
// written, encrypted when the request asks for it), writes whose block
// checksums are checked (119 on a bad one) and whose compressed blocks are
// decompressed with the server's own codecs, file-id maps, chunk
// allocation, sync, advice, hole punching and access-time updates.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

bool IsFileDataProcedure(uint16_t procedure);

// What the cluster tells of a container, serialised as the location server
// gives it; false when it knows none. A new chunk's reply carries it.
using ContainerInfoSource = std::function<bool(uint32_t cid, std::string *bytes)>;

// Fills `answer`; false for a procedure not served (the MC forms while the
// store has them switched off).
bool ServeFileData(FileStore *store, FsNamespace *names, uint16_t procedure,
                   const std::string &request, std::string_view bulk, Answer *answer,
                   const ContainerInfoSource &containers = {});

}  // namespace testcluster
}  // namespace tesk
