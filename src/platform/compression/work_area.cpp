#include "platform/compression/work_area.h"

#include <memory>

namespace tesk {

// The one place that keeps per-thread work areas; it moves to the library's
// thread-local stores when those serve this process.
CompressionWorkArea *GetCompressionWorkArea() {
  thread_local std::unique_ptr<CompressionWorkArea> area;
  if (!area) area.reset(new CompressionWorkArea);
  return area.get();
}

}  // namespace tesk
