// The common table operations that the JSON table operations send their
// rows through. The table client binds them to a table and a user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/common/api_common_rows.h"

namespace tesk {

class Arena;
class TeskCUpdateAndGet;
struct FamilyBuffer;

// One conditional update of a row.
struct CondUpdateRow {
  KeyBytes key;
  const FamilyBuffer *families = nullptr;
  int familyCount = 0;
  std::string constraint;  // serialised RowConstraint
  const uint8_t *condition = nullptr;
  uint64_t conditionLength = 0;
  int updateMode = 0;  // 0: a family sent without bytes deletes the family
  bool flag = false;
};

class JsonTableCalls {
 public:
  virtual ~JsonTableCalls() {}
  // Flushes the table's buffered puts first; on success sets the
  // outcome's row result and condition flag.
  virtual int CondUpdate(TeskCUpdateAndGet *outcome, const CondUpdateRow &row) = 0;
  // Fetches every get's row (the result, or none for an absent row); the
  // results are decoded with `arena`.
  virtual int Get(const std::vector<ApiCommonGet *> &gets, Arena *arena, bool flag) = 0;
  // Each put's completion runs when it is done. Puts of the whole-row
  // delete kind 17 are owned by the call from now on; puts of the
  // asynchronous kinds stay their creator's, released by their completion.
  virtual int PutOrDelete(const std::vector<ApiCommonPut *> &puts, bool flushNow, bool wait) = 0;
};

// One row of a scan, as the scanner yields it.
class JsonRowSource {
 public:
  virtual ~JsonRowSource() {}
  // 0 with `*hasRow` telling whether a row came, or an error.
  virtual int Next(ScannedRow *row, bool *hasRow) = 0;
};

}  // namespace tesk
