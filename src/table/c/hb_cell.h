// The cell record of the libhbase-style C API, as the C-side row classes
// fill it. With `ownsCopies` set the record holds its own copies of family,
// qualifier and value (freed and replaced on every refill, freed by
// ReleaseHbCellCopies); otherwise it points into the row's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

struct hb_cell_t {
  const uint8_t *row = nullptr;
  size_t rowLength = 0;
  const uint8_t *family = nullptr;
  size_t familyLength = 0;
  const uint8_t *qualifier = nullptr;
  size_t qualifierLength = 0;
  const uint8_t *value = nullptr;
  size_t valueLength = 0;
  uint32_t familyId = 0;
  int64_t time = 0;
  bool ownsCopies = false;
};

// Frees the copies an owning record holds (nothing for a borrowing one).
void ReleaseHbCellCopies(hb_cell_t *cell);

}  // namespace tesk
