// The C-side increment: the cells of one row whose counters grow by the
// cells' amounts, as the common table layer reads it through
// ApiCommonIncrement. The new values come back into a result made on the
// first answer; it stays on the increment until its completion hands it on.
#pragma once

#include <cstdint>

#include "table/c/c_put.h"

namespace tesk {

class TeskCIncrement : public TeskCMutation, public ApiCommonIncrement {
 public:
  TeskCIncrement(const char *table, uint64_t tableLength, const char *nameSpace,
                 uint64_t nameSpaceLength);
  ~TeskCIncrement() override;

  // TeskCMutation: the row key (referred to, not copied).
  int SetKey(const uint8_t *bytes, uint64_t length) override;

  // A cell of `family` adding `amount` to column `qualifier` (both referred
  // to while the increment lives).
  void AddIncrementCell(const char *family, uint64_t familyLength, const void *qualifier,
                        uint64_t qualifierLength, int32_t amount, int64_t time);

  // ApiCommonIncrement.
  int FillRowConstraint(fs::RowConstraint *constraint, bool isJson, bool isStream) override;
  int GetNumColumns() override;
  void FillIncrements(fs::IncrementRequest *request) override;
  KeyBytes *GetRowKey() override;
  void ReleaseRowKey(KeyBytes *key) override;
  // 0, the last failing cell's status, or 22 for an answer whose cell
  // count is not the increment's.
  int SetResult(const fs::IncrementResponse &response) override;

  KeyBytes key;
  int32_t numColumns = 0;

 private:
  int CountCells();
};

}  // namespace tesk
