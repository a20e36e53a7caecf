// What a read of the simulated file server answers besides the data: the
// file named by its parent and name (request fields 15 and 16), the
// attributes and fid of the file read for a reader without an inode
// (reply fields 4 and 11), scripted VCD attributes (14) and extra value
// (15). Access tokens of stream reads (22, 23) are accepted as they come:
// the tiering gateway of this cluster issues none to check them against.
#pragma once

#include <string>
#include <string_view>

#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

// 0 with the fid a read request names (by fid 1, or by parent 15 and name
// 16), 22 for a request naming neither, 2 for a name the parent lacks.
int ReadRequestFid(const FsNamespace &names, std::string_view request, SimFid *fid);

// Appends to a successful read reply what the request asked for besides
// the data, for the file `fid` whose data lives in `primary`.
void AppendReadExtras(FileStore *store, FsNamespace *names, std::string_view request,
                      const SimFid &fid, const SimFid &primary, std::string *reply);

}  // namespace testcluster
}  // namespace tesk
