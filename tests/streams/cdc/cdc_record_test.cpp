// The field operation of a wide-column change's cell: a deleted column or
// family reads "$DELETE" before any other mark is looked at, an
// exact-version delete "$DELETE_EXACT", anything else "$PUT".
#include "streams/cdc/cdc_record.h"

#include <gtest/gtest.h>

#include <string>

#include "table/c/c_key_value.h"

namespace tesk {
namespace {

TEST(CdcRecordTest, ACellsDeleteMarksReadInTheirOrder) {
  struct Case {
    const char *name;
    bool named;
    bool isDelete;
    uint32_t columnDelete;
    uint32_t versionDelete;
    const char *op;
  };
  const Case cases[] = {
      {"a value", true, false, 0, 0, "$PUT"},
      {"a family delete", false, false, 1, 0, "$DELETE"},
      {"a column delete", true, false, 1, 0, "$DELETE"},
      {"a delete of the cell's column", true, true, 0, 0, "$DELETE"},
      {"an exact-version delete", true, false, 0, 1, "$DELETE_EXACT"},
      {"a column delete also marked exact", true, false, 1, 1, "$DELETE"},
      {"a deleted cell also marked exact", true, true, 0, 1, "$DELETE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TeskCKeyValue cell(c.named ? "q" : "", c.named ? 1 : 0, false);
    cell.isDelete = c.isDelete;
    cell.columnDelete = c.columnDelete;
    cell.versionDelete = c.versionDelete;
    EXPECT_EQ(std::string(CellFieldOp(cell)), c.op);
  }
}

}  // namespace
}  // namespace tesk
