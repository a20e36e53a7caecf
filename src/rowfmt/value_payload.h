// The bytes that carry each value type inside a document entry.
#pragma once

#include <cstdint>

#include "rowfmt/byte_cursor.h"
#include "rowfmt/doc_value.h"

namespace tesk {

class Arena;

// Width of a DATE, TIME, TIMESTAMP or INTERVAL payload: 1, 2, 4 or 8.
uint32_t TimeValueWidth(uint64_t payload);

// Payload size of a scalar or NULL value (the value-size number of its
// entry); false for MAP, ARRAY and invalid types.
bool ScalarPayloadSize(const DocValue &value, uint32_t *size);

uint32_t DecimalEncodedSize(const DocDecimal &d);
void WriteDecimal(ByteWriter *w, const DocDecimal &d);
// Reads a decimal; the unscaled bytes are copied into the arena.
int ReadDecimal(ByteReader *r, Arena *arena, DocDecimal *out);
// Reads a decimal whose unscaled bytes point into the reader's buffer.
int ReadDecimalInPlace(ByteReader *r, DocDecimal *out);

}  // namespace tesk
