// Extended attributes and container statistics of the simulated file
// server: set, get, list and remove an attribute of a fid (the file's
// access-control expressions among them, kept as the attribute "ace"),
// and the size of a container (units of 8 KiB). Attribute values are kept opaque.
// A cluster without file access-control expressions answers a set of "ace"
// with 38 (not implemented).
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr uint16_t kContainerStatProc = 64;
constexpr uint16_t kSetXAttrProc = 148;
constexpr uint16_t kGetXAttrProc = 149;
constexpr uint16_t kListXAttrProc = 150;
constexpr uint16_t kRemoveXAttrProc = 151;

bool IsXattrProcedure(uint16_t procedure);
// Fills `answer`; false for a procedure that is not one of them.
bool ServeXattr(FsNamespace *names, uint16_t procedure, const std::string &request,
                Answer *answer);

}  // namespace testcluster
}  // namespace tesk
