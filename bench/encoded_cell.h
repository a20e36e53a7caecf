// One family's bytes as a put carries them: the cell q = `value` at the
// latest time, encoded as the table server stores cells. Benchmarks that
// hand rows to the put buffers or to raw put requests write these, so the
// server takes their rows (it refuses bytes that are not cells).
#pragma once

#include <cstdint>
#include <string>

#include "rowfmt/rowcol_writer.h"

inline std::string EncodedCell(const std::string &value) {
  std::string bytes;
  tesk::RowColWriter writer;
  writer.Init(
      [](void *text, const uint8_t *data, size_t length) {
        static_cast<std::string *>(text)->append(reinterpret_cast<const char *>(data), length);
        return 0;
      },
      &bytes, 0, false, false, false, nullptr);
  writer.AddQualifier("q", 1);
  writer.SetCellTime(INT64_MAX, true);
  writer.AddValue(value.data(), value.size());
  return bytes;
}
