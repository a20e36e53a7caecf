// The file servers' container-level tiering procedures (program 28):
//   202 tiered data purge: the stale containers the tier model lists
//       (status 0 otherwise);
//   203 initiate offload: a fresh offload read cookie of the container;
//   204 tiered audit: counted, status 0 (2 for a file the store lacks);
//   300 and 301 stripelets created (server-chosen or given ids, as files
//       of the namespace) and deleted;
//   400 VCD statistics of a container (its offloaded clusters and bytes);
//   401 VCD list of a container: status 0.
// Credentials are checked to be present where the client fills them.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/file_store.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

bool ServeTierFileServer(FileStore *store, FsNamespace *names, uint16_t procedure,
                         const std::string &request, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
