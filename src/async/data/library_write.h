// The write of the asynchronous layer that takes whole C API writes
// (hdfsWrite, hdfsPwrite) while the data path is switched to the layer.
#pragma once

#include <cstdint>

namespace tesk {

class FennClient;
class HdfsFileImpl;

// Writes `length` bytes at `offset` (at the file's position, which then
// moves, unless `positioned`) into the file's write buffers, whose adds and
// flushes run through the asynchronous layer; a flush that fails later is
// kept on the file for its next flush or close. Bytes written, or -1 with
// errno (9 for a file that is no longer usable).
int64_t AsyncLibraryWrite(HdfsFileImpl *file, FennClient *client, bool positioned,
                          const void *buffer, uint64_t offset, int64_t length);

}  // namespace tesk
