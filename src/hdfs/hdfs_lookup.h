// Attribute lookups of the C API, with the one retry on a stale path and
// the switch to another cluster's client on a link into it.
#pragma once

#include <string>

#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_paths.h"

struct hdfsFileInfo_s;

namespace tesk {

// 0 or an error number.
int lookupattr(CallClient &client, const std::string &path, FileAttr *attr, PlainFid *fid);

// The text of an error number for log lines.
const char *ErrorText(int error);

}  // namespace tesk
