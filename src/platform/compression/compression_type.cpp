#include "platform/compression/compression_type.h"

namespace tesk {

const char *CompressionTypeName(int type) {
  switch (type & 0xff) {
    case 0: return "default";
    case 1: return "lzf";
    case 2: return "lz4";
    case 3: return "zlib";
    default: return "unknown";
  }
}

bool SameCompressionType(int a, int b) {
  auto normal = [](int type) {
    int low = type & 0xff;
    return low == 0 ? 1 : low;
  };
  return normal(a) == normal(b);
}

}  // namespace tesk
