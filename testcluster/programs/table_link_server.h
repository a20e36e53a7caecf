// The file server's DirConnect (procedure 104): links an existing inode,
// such as a table made without a name, into a directory under a name, for
// callers allowed to write the directory.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kDirConnectProc = 104;

// The serialised reply to one request.
std::string DirConnect(FsNamespace *names, const std::string &request);

}  // namespace testcluster
}  // namespace tesk
