#include "table/c/hb_cell.h"

namespace tesk {

void ReleaseHbCellCopies(hb_cell_t *cell) {
  if (!cell->ownsCopies) return;
  delete[] cell->family;
  delete[] cell->qualifier;
  delete[] cell->value;
  cell->family = cell->qualifier = cell->value = nullptr;
}

}  // namespace tesk
