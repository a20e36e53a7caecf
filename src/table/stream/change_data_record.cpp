#include "table/stream/change_data_record.h"

namespace tesk {
namespace {

uint32_t ReadLe32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

ChangeDataStatus ParseChangeDataRecord(const uint8_t *data, size_t len,
                                       ChangeDataRecord *record) {
  uint64_t raw_len = 0;
  uint64_t row_len = 0;
  size_t header = 0;
  if (len >= 8) {
    raw_len = ReadLe32(data);
    row_len = ReadLe32(data + 4);
    header = 8;
  } else if (len >= 4) {
    raw_len = ReadLe32(data);
    header = 4;
  }
  // 64-bit sums: two announced lengths near 4 GiB cannot wrap around.
  if (header + raw_len + row_len != len) return ChangeDataStatus::kCorruptedLength;
  record->header.Clear();
  if (!record->header.ParseFromArray(data + header, static_cast<int>(raw_len))) {
    return ChangeDataStatus::kUnparsable;
  }
  record->row_data = data + header + raw_len;
  record->row_data_len = static_cast<size_t>(row_len);
  return ChangeDataStatus::kOk;
}

}  // namespace tesk
