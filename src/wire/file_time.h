// Conversions between FileTimeMsg (seconds and tenths of milliseconds) and
// milliseconds, and the compression a data writer takes from an AttrMsg.
#pragma once

#include <cstdint>

#include "common.pb.h"

namespace tesk {

// seconds * 1000 + tenthmillis / 10 (rounded down).
uint64_t FileTimeToMillis(const fs::FileTimeMsg &time);

// Sets both fields: seconds = ms / 1000, tenthmillis = (ms % 1000) * 10.
void MillisToFileTime(uint64_t millis, fs::FileTimeMsg *time);

// The compression a writer of file data uses for an attribute's
// `compressiontype`: the value itself when it is LZF, LZ4 or zlib, else LZF.
fs::FileCompressionType WriterCompressionType(uint32_t compressiontype);

}  // namespace tesk
