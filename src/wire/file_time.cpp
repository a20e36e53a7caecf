/*
 * Converts file times and picks the writer's compression by plain arithmetic and a switch.
 */
#include "wire/file_time.h"

namespace tesk {

uint64_t FileTimeToMillis(const fs::FileTimeMsg &time) {
  // Widening before the multiplication keeps it from wrapping at 32 bits. 5 s and 1239 tenths give
  // 5123 ms; converting back gives 1230 tenths.
  return uint64_t{time.seconds()} * 1000 + time.tenthmillis() / 10;
}

void MillisToFileTime(uint64_t millis, fs::FileTimeMsg *time) {
  time->set_seconds(static_cast<uint32_t>(millis / 1000));
  time->set_tenthmillis(static_cast<uint32_t>(millis % 1000) * 10);
}

fs::FileCompressionType WriterCompressionType(uint32_t compressiontype) {
  switch (compressiontype) {
    case fs::FCT_LZF:
    case fs::FCT_LZ4:
    case fs::FCT_ZLIB:
      return static_cast<fs::FileCompressionType>(compressiontype);
    default:
      return fs::FCT_LZF;
  }
}

}  // namespace tesk
