// Cell streams of a put as the simulated table server reads them: any
// bytes are read or refused, never read past their end; what is taken is
// stored, and both the stored family and the cells served from it read
// back as streams, the served cells unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "testcluster/table_cells.h"

using tesk::testcluster::SimCells;
using tesk::testcluster::SimRow;
using tesk::testcluster::SimStreamItem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const tesk::testcluster::SimTableSchema schema;
  const tesk::testcluster::TableCells cells(schema, 1700000000000);
  SimRow row;
  std::vector<SimStreamItem> items;
  const bool reads = tesk::testcluster::ReadCellStream(bytes, &items);
  if ((cells.Put(&row, 1, bytes) == 0) != reads) __builtin_trap();
  if (!reads) return 0;
  std::vector<SimStreamItem> stored;
  if (!row.empty() && !tesk::testcluster::ReadCellStream(row.at(1), &stored)) __builtin_trap();
  const SimCells served = cells.Read(row, tesk::testcluster::SimCellSelection());
  if (served.empty()) return 0;
  std::vector<SimStreamItem> again;
  if (!tesk::testcluster::ReadCellStream(
          tesk::testcluster::WriteCellStream(served, 0, served.size()), &again) ||
      again.size() != served.size()) {
    __builtin_trap();
  }
  for (size_t i = 0; i < served.size(); ++i) {
    if (again[i].qualifier != served[i].qualifier || again[i].time != served[i].time ||
        again[i].value != served[i].value) {
      __builtin_trap();
    }
  }
  return 0;
}
