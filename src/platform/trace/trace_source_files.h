// Names of the source files that write trace records. Each file gets a
// 16-bit id on its first statement; records carry the id, lines print the
// name relative to the source tree.
#pragma once

#include <cstdint>

namespace tesk {

// The id of a source file given its compile-time path (__FILE__).
uint16_t TraceSourceFileId(const char *path);
// The name of an id; "Unknown" for ids never handed out.
const char *TraceSourceFileName(uint16_t id);

}  // namespace tesk

// The id of the calling source file, looked up once per statement.
#define TESK_TRACE_FILE_ID()                                                    \
  ([]() -> uint16_t {                                                           \
    static const uint16_t tesk_trace_file_id_ = ::tesk::TraceSourceFileId(__FILE__); \
    return tesk_trace_file_id_;                                                 \
  }())
