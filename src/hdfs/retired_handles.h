// The handles a program has given back: an hdfsFile after hdfsCloseFile,
// an hdfsFS after hdfsDisconnect. Each is kept, emptied, until 1024 more
// handles of its kind have been given back, and only then freed: a call
// made with it meanwhile finds it empty and fails (errno 22, or 116 for a
// second disconnect) instead of reading freed memory.
#pragma once

#include "hdfs/hdfs_handles.h"

namespace tesk {

// `file` with no object, kept for later calls to find it so.
void RetireFileHandle(hdfsFile file);
// `fs` without client and groups, disconnected, kept likewise.
void RetireFsHandle(hdfsFS fs);

}  // namespace tesk
