// The C-side scan: the table, the key range, the projection, the row limit
// per fetch and the filter of one scanner, as the common table layer reads
// them through ApiCommonScan. The names of the families of delivered rows
// are looked up once per scanner and kept in its family-name table.
#pragma once

#include <cstdint>

#include "table/c/c_get.h"
#include "table/c/c_result.h"

namespace tesk {

class TeskCScan : public ApiCommonScan {
 public:
  static constexpr int32_t kDefaultMaxRows = 32768;

  TeskCScan();
  ~TeskCScan() override;
  TeskCScan(const TeskCScan &) = delete;
  TeskCScan &operator=(const TeskCScan &) = delete;

  // ApiCommonScan.
  ApiCommonRowConstraint *GetRowConstraint() override { return &constraint; }
  void ReleaseRowConstraint(ApiCommonRowConstraint *) override {}
  const void *GetFilter() override;
  void ReleaseFilter(const void *filter) override;
  KeyBytes *GetStartRow() override { return new KeyBytes{startRow, startRowLength}; }
  KeyBytes *GetStopRow() override { return new KeyBytes{stopRow, stopRowLength}; }
  void ReleaseStartRow(KeyBytes *row) override { delete row; }
  void ReleaseStopRow(KeyBytes *row) override { delete row; }
  bool ShouldFlush() override { return true; }
  bool ShouldDecompress() override { return false; }

  const char *tableName = nullptr;
  uint64_t tableNameLength = 0;
  const char *nameSpace = nullptr;
  uint64_t nameSpaceLength = 0;
  // Referred to, not copied; null and 0 when not set.
  const uint8_t *startRow = nullptr;
  uint64_t startRowLength = 0;
  const uint8_t *stopRow = nullptr;
  uint64_t stopRowLength = 0;
  TeskCRowConstraint constraint;
  int32_t maxRows = kDefaultMaxRows;
  TeskCFilterHolder *filterHolder = nullptr;  // owned
  FamilyNameCache familyNames;
};

}  // namespace tesk
