// The process-wide read-ahead queue of the C API's open files.
#pragma once

namespace tesk {

class ReadAheadQueue;

// The queue (started on first use), or null when read-ahead is off.
ReadAheadQueue *HdfsReadAheadQueue();

}  // namespace tesk
