// The checks shared by the read and write entry points.
#pragma once

#include "hdfs/hdfs_handles.h"

namespace tesk {

// The handle check, the thread user and the file's object, or null with
// errno 22 ("Invalid file object").
HdfsFileImpl *CheckedImpl(hdfsFS fs, hdfsFile file);

}  // namespace tesk
