/*
 * Collects the counter increments of one row, writes them into a request and stores the new values
 * from the reply. The amounts travel as a bare list in family and cell order, the order in which
 * FillRowConstraint lists the qualifiers. Cells must therefore not be added between filling the
 * request and SetResult, which compares the reply with the last count taken.
 */
#include "table/c/c_increment.h"

#include "dbserver.pb.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/c/c_result.h"

namespace tesk {

TeskCIncrement::TeskCIncrement(const char *table, uint64_t tableLength, const char *nameSpace,
                               uint64_t nameSpaceLength)
    : TeskCMutation(0, table, tableLength, nameSpace, nameSpaceLength) {}

// The result belongs to whoever the completion hands it to.
TeskCIncrement::~TeskCIncrement() = default;

int TeskCIncrement::SetKey(const uint8_t *bytes, uint64_t length) {
  key = KeyBytes{bytes, length};
  return 0;
}

void TeskCIncrement::AddIncrementCell(const char *family, uint64_t familyLength,
                                      const void *qualifier, uint64_t qualifierLength,
                                      int32_t amount, int64_t time) {
  // The qualifier is left out here and added with AddCell, since AddColumn would merge equal
  // qualifiers. Two increments of one column thus stay two cells.
  TeskCColumnFamily *f =
      familyList->AddColumn(family, familyLength, nullptr, 0, false, 0, nullptr, 0);
  TeskCKeyValue *cell = f->AddCell(qualifier, qualifierLength, nullptr, 0, 0, 0, time, false);
  // The amount is stored in the cell itself, so no caller memory backs it.
  cell->SetInlineValue(amount);
}

int TeskCIncrement::CountCells() {
  int count = 0;
  for (const TeskCColumnFamily *family : familyList->families) count += family->GetCellCount();
  numColumns = count;
  return count;
}

int TeskCIncrement::FillRowConstraint(fs::RowConstraint *constraint, bool isJson, bool isStream) {
  CountCells();
  familyList->FillRowConstraint(constraint, isJson, isStream);
  constraint->set_readallcfs(false);
  return 0;
}

int TeskCIncrement::GetNumColumns() { return CountCells(); }

void TeskCIncrement::FillIncrements(fs::IncrementRequest *request) {
  CountCells();
  for (const TeskCColumnFamily *family : familyList->families) {
    for (const TeskCKeyValue *cell : family->kvs) {
      request->add_deltas(static_cast<int64_t>(cell->inlineValue));
    }
  }
}

KeyBytes *TeskCIncrement::GetRowKey() { return new KeyBytes(key); }

void TeskCIncrement::ReleaseRowKey(KeyBytes *record) { delete record; }

int TeskCIncrement::SetResult(const fs::IncrementResponse &response) {
  // numColumns dates from the last CountCells; families of 2 and 3 cells need a reply of exactly
  // 5.
  if (response.cells_size() != numColumns) {
    TESK_TRACE(ApiCommon, Error, "Increment reply holds %d cells for %d columns",
               response.cells_size(), numColumns);
    return kInvalid;
  }
  if (result == nullptr) {
    result = new TeskCResult(nameSpace, nameSpaceLength, tableName, tableNameLength, key.data,
                             key.length, 0, false, false);
    // A vector of derived pointers does not convert to one of base pointers, hence the copy.
    std::vector<TeskColumnFamily *> families(familyList->families.begin(),
                                             familyList->families.end());
    result->CopyFamiliesFromMutation(families);
  }
  return result->ApplyIncrementResults(response);
}

}  // namespace tesk
