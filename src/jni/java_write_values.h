// The caller values the Java write entry passes to the buffered write: its
// own choices always given, the compress and block flags as two bits of
// one Java value.
#pragma once

#include <cstdint>

#include "fs/data/data_path.h"

namespace tesk {
namespace jni {

constexpr int32_t kJavaWriteCompressBit = 0x1;
constexpr int32_t kJavaWriteBlockBit = 0x2;

inline WriteCallerValues JavaWriteValues(int32_t javaFlags, uint32_t compressionType,
                                         bool inlineFlush) {
  WriteCallerValues values;
  values.given = true;
  values.compress = (javaFlags & kJavaWriteCompressBit) != 0;
  values.compressionType = compressionType;
  values.blockFlag = (javaFlags & kJavaWriteBlockBit) != 0;
  values.inlineFlush = inlineFlush;
  return values;
}

}  // namespace jni
}  // namespace tesk
