// The namespace procedures of the simulated file server: path walks,
// creation, links, removal, rename, listings, link reads and the path of a
// fid. Requests are read with the cluster's own small wire code.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

// Whether `procedure` of program 28 is one of the namespace procedures.
bool IsNamespaceProcedure(uint16_t procedure);
// Fills `answer`; false for a procedure that is not one of them.
bool ServeNamespace(FsNamespace *names, uint16_t procedure, const std::string &request,
                    Answer *answer);
// Appends to attributes of `fid` how its data is chunked (chunk size 11,
// data in the primary fid 40), for a file whose data is held.
void WriteLayout(const FsNamespace &names, const SimFid &fid, std::string *attr);

}  // namespace testcluster
}  // namespace tesk
