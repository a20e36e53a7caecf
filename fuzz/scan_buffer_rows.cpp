// A scan reply's rows as the scanner files them: the row index built over
// the reply's data (every family of a row indexed with its id), then
// documents of stream tables decompressed in place. Input: a 16-bit
// length, the serialised ScanResponse of that length, then the reply's
// data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbserver.pb.h"
#include "fuzz_input.h"
#include "table/scan/scan_buffer.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Every row's key and values lie inside the buffer's bytes.
void CheckRows(const tesk::ScanBuffer &buffer, uint64_t limit) {
  const auto *start = reinterpret_cast<const uint8_t *>(buffer.data);
  for (const tesk::ScannedRow &row : buffer.rows) {
    uint64_t values = 0;
    for (int f = 0; f < row.familyCount; ++f) {
      Check(row.familyIds[f] != 0);
      Check(row.familySizes[f] >= 0);
      values += static_cast<uint64_t>(row.familySizes[f]);
    }
    Check(values == row.dataLength);
    Check(row.buffer >= start);
    Check(static_cast<uint64_t>(row.buffer - start) + row.keyLength + row.dataLength <= limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tesk::fuzz::FuzzInput input(data, size);
  tesk::fs::ScanResponse response;
  if (!response.ParseFromString(input.Piece())) return 0;
  const std::string rows = input.Rest();
  tesk::ScanBuffer buffer;
  buffer.data = static_cast<char *>(std::malloc(rows.size() + 1));
  std::memcpy(buffer.data, rows.data(), rows.size());
  buffer.capacity = rows.size() + 1;
  buffer.size = rows.size();
  if (tesk::IndexScanRows(response, &buffer) != 0) return 0;
  Check(buffer.rows.size() == static_cast<size_t>(response.rows_size()));
  CheckRows(buffer, buffer.size);
  if (tesk::DecompressScanRows(&buffer) == 0) CheckRows(buffer, buffer.capacity);
  return 0;
}
