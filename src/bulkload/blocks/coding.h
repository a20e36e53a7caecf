// Integer coding of the sorted blocks: little-endian fixed-width words and
// base-128 varints (7 bits a byte, low group first, high bit on every byte
// but the last, at most 5 bytes for 32 bits).
#pragma once

#include <cstdint>
#include <string>

#include "bulkload/blocks/vec_writer.h"

namespace tesk {
namespace bulkload {

constexpr int kMaxVarint32Bytes = 5;

void PutFixed16(VecWriter *w, uint16_t value);
void PutFixed32(VecWriter *w, uint32_t value);
void PutFixed32(std::string *s, uint32_t value);
void PutVarint32(VecWriter *w, uint32_t value);
// Writes `value` at `buffer`; the byte after the last one written.
char *EncodeVarint32(char *buffer, uint32_t value);
// Reads one varint of at most 5 bytes, which the caller guarantees lies
// whole at `p`; the byte after it. A fifth byte with its high bit set is a
// programming error.
const char *GetVarint32(const char *p, uint32_t *value);
uint32_t DecodeFixed32(const char *p);
uint16_t DecodeFixed16(const char *p);

}  // namespace bulkload
}  // namespace tesk
