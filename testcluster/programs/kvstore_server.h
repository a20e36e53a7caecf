// The key-value multi-operation of the simulated file server (program 28,
// procedure 100): a batch of inserts, deletes and updates on a key-value
// store file. The server checks the file exists (2), the request carries
// credentials (13) and every operation names a key (22); the values stay
// opaque and are not kept.
#pragma once

#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kKvStoreMultiOpProc = 100;

std::string ServeKvStoreMultiOp(const FsNamespace &names, const std::string &request);

}  // namespace testcluster
}  // namespace tesk
