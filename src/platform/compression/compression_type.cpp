/*
 * Names and compares codecs by the low byte of a type, while a compile-time check ties the enum's
 * numbers to the wire schema.
 */
#include "platform/compression/compression_type.h"

#include "common.pb.h"

static_assert(static_cast<int>(tesk::CompressionType::Default) == tesk::fs::FCT_OLDLZF &&
                  static_cast<int>(tesk::CompressionType::Lzf) == tesk::fs::FCT_LZF &&
                  static_cast<int>(tesk::CompressionType::Lz4) == tesk::fs::FCT_LZ4 &&
                  static_cast<int>(tesk::CompressionType::Zlib) == tesk::fs::FCT_ZLIB,
              "compression types are the file compression types of the wire schemas");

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
    // 0x100 has low byte 0, which becomes 1, so it matches 1 and 0x201 but not 2.
    int low = type & 0xff;
    return low == 0 ? 1 : low;
  };
  return normal(a) == normal(b);
}

}  // namespace tesk
