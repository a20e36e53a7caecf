// The line a write request's reply leaves: the file, the server, the chunk
// and primary fids, the piece and the outcome; at debug level when the
// write succeeded or the file is missing or tiered, at error level
// otherwise.
#pragma once

namespace tesk {

class FennClntWriteBuffer;

void LogWriteReply(const FennClntWriteBuffer &buffer, const char *peer, int result, bool rdma);

}  // namespace tesk
