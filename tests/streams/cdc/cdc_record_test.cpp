// Change records: the field operation of a wide-column change's cell (a
// deleted column or family reads "$DELETE" before any other mark is looked
// at, an exact-version delete "$DELETE_EXACT", anything else "$PUT"), and a
// document change that holds no family.
#include "streams/cdc/cdc_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/arena.h"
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

// A document table's change without any family goes to the document
// decoder, which refuses it with its line; the record reads as failed.
TEST(CdcRecordTest, ADocumentChangeWithoutFamiliesIsRefusedByTheDecoder) {
  const std::string key = "\x03row";
  fs::RawChangeData change;
  change.set_isjson(true);
  change.mutable_crow()->set_keylen(static_cast<uint32_t>(key.size()));
  change.mutable_crow()->set_timestamp(1700000000000);
  Arena arena(TagTolvan);
  std::string_view text;
  ::testing::internal::CaptureStdout();
  const bool made = MakeCdcRecordText(&arena, change, nullptr,
                                      reinterpret_cast<const uint8_t *>(key.data()), key.size(),
                                      &text);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made);
  EXPECT_EQ(text, "decode record failed");
  EXPECT_EQ(printed,
            "ERROR: Caller needs to provide a rowcol to decode and non-null empty record.\n");
}

}  // namespace
}  // namespace tesk
