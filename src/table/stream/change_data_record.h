// Framing of a change-data record as a stream delivers it: a little-endian
// 32-bit length L, a little-endian 32-bit length E, L bytes of a serialized
// RawChangeData, then E bytes of row data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbserver.pb.h"

namespace tesk {

struct ChangeDataRecord {
  fs::RawChangeData header;
  const uint8_t *row_data = nullptr;  // points into the record
  size_t row_data_len = 0;
};

enum class ChangeDataStatus { kOk, kCorruptedLength, kUnparsable };

// A record shorter than 8 bytes has no E word and must be exactly 4 + L
// bytes long; one shorter than 4 bytes passes only when it is empty.
ChangeDataStatus ParseChangeDataRecord(const uint8_t *data, size_t len,
                                       ChangeDataRecord *record);

}  // namespace tesk
