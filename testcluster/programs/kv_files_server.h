// Key-value store files of the simulated file server (program 28): create
// one under a directory (32), apply a batch of inserts and deletes (33),
// read one key (34) and scan a key range page by page (35). Every request
// must carry credentials (else status 13); a file the server does not hold
// is 2, a key of the wrong type 22, a missing key 2.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/kv_files.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kCreateKvstoreProc = 32;
constexpr uint16_t kKvMultiopProc = 33;
constexpr uint16_t kKvstoreLookupProc = 34;
constexpr uint16_t kKvstoreScanProc = 35;

// Fills `answer`; false for a procedure that is not one of them.
bool ServeKvFiles(FsNamespace *names, KvFiles *files, uint16_t procedure,
                  const std::string &request, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
