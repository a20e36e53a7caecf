// Attribute lookups of the C API, with the one retry on a stale path and
// the switch to another cluster's client on a link into it.
#pragma once

#include <string>

#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_paths.h"

struct hdfsFileInfo_s;

namespace tesk {

class NamespaceClient;

// 0 or an error number.
int lookupattr(CallClient &client, const std::string &path, FileAttr *attr, PlainFid *fid);

// Removes `path` (a directory's contents too when `recursive`); a
// trailing '/' removes only a directory. 0 or an error number.
int LibhdfsRemove(CallClient &client, std::string path, bool recursive);
// Empties the directory `path` (batch by batch) and keeps it: 0 or an
// error number, which is also put into errno; 22 when it is no directory.
int RemoveRecursive(CallClient &client, const char *path);
// The path of a file id into `path` (kHdfsPathBuffer bytes): its own for
// directories and plain files, its parent's for the parts of a file or
// table that live apart. 0 or an error number.
int PathOfFid(NamespaceClient &ops, const PlainFid &fid, char *path);

// The text of an error number for log lines.
const char *ErrorText(int error);

}  // namespace tesk
