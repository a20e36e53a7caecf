// The C-side projection (families, qualifiers, time range, version limit;
// also the family list of every mutation), one row read, and the outcome
// of a conditional update of a JSON table row.
#pragma once

#include <cstdint>
#include <vector>

#include "table/common/api_common_rows.h"
#include "table/c/c_column_family.h"

namespace tesk {

class TeskCResult;

class TeskCRowConstraint : public ApiCommonRowConstraint {
 public:
  static constexpr int64_t kUnsetMinimum = INT64_MIN + 1;
  static constexpr int64_t kUnsetMaximum = INT64_MAX;

  TeskCRowConstraint() = default;
  ~TeskCRowConstraint() override;
  TeskCRowConstraint(const TeskCRowConstraint &) = delete;
  TeskCRowConstraint &operator=(const TeskCRowConstraint &) = delete;

  // Finds the family by name or appends it (its name view borrows
  // `family`), adds the qualifier when one is given, and with `setEncoded`
  // sets the family's id and pre-encoded buffer.
  TeskCColumnFamily *AddColumn(const char *family, uint64_t familyLength, const void *qualifier,
                               uint64_t qualifierLength, bool setEncoded, int32_t familyId,
                               const uint8_t *encoded, int32_t encodedLength);
  void FillRowConstraint(fs::RowConstraint *message, bool tableFlag1, bool tableFlag2) override;
  TeskCColumnFamily *GetFamily(int index) const;
  int getNumColumnFamilies() const { return static_cast<int>(families.size()); }
  // Shares the other's families (used only to reset from a new constraint).
  void CopyFrom(const TeskCRowConstraint &other);

  std::vector<TeskCColumnFamily *> families;
  int64_t minTime = kUnsetMinimum;
  int64_t maxTime = kUnsetMaximum;
  int32_t maxVersions = 0;
};

// Owns the get's top filter (built by the C API).
class TeskCFilterHolder {
 public:
  virtual ~TeskCFilterHolder() {}
  virtual const void *BuildFilterMessage() = 0;
  virtual const void *BuiltFilterMessage() const = 0;
  virtual void DeleteFilterMessage() = 0;
};

class TeskCGet : public ApiCommonGet {
 public:
  TeskCGet();
  ~TeskCGet() override;
  TeskCGet(const TeskCGet &) = delete;
  TeskCGet &operator=(const TeskCGet &) = delete;

  Arena *GetArena() override { return arena; }
  void SetArena(Arena *a) override { arena = a; }
  ApiCommonRowConstraint *GetRowConstraint() override { return &constraint; }
  void ReleaseRowConstraint(ApiCommonRowConstraint *) override {}
  const void *GetFilter() override;
  void ReleaseFilter(const void *filter) override;
  KeyBytes *GetKey() override;
  void ReleaseKey(KeyBytes *key) override;
  // Creates the result (in `resultArena` when given, else on the heap)
  // and extracts the row into it; 0 or -22.
  int DecodeResult(const uint8_t *replyData, uint64_t replyLength, const fs::GetResponse_Row &row,
                   bool isJson, int64_t schemaVersion, Arena *resultArena) override;
  void *GetContext() override { return nullptr; }

  void AddColumn(const char *family, uint64_t familyLength, const void *qualifier,
                 uint64_t qualifierLength, bool setId, int32_t familyId);

  const uint8_t *key = nullptr;
  uint64_t keyLength = 0;
  const char *tableName = nullptr;
  uint64_t tableNameLength = 0;
  const char *nameSpace = nullptr;
  uint64_t nameSpaceLength = 0;
  Arena *arena = nullptr;
  TeskCRowConstraint constraint;
  TeskCResult *result = nullptr;
  TeskCFilterHolder *filterHolder = nullptr;
  bool resultOwned = false;
};

class TeskCUpdateAndGet : public ApiCommonUpdateAndGet {
 public:
  explicit TeskCUpdateAndGet(int32_t k) : kind(k) {}
  void SetStatus(int status) override { rowResult = status; }
  int SetConditionResult(bool held) override;
  void SetRowResult(int result) override { rowResult = result; }
  void SetConditionFailed(int failed) override { conditionFailed = failed; }
  int ApplyResponse(const fs::UpdateAndGetResponse &response) override;

  int32_t kind;
  int32_t rowResult = 0;
  int32_t conditionFailed = 0;
};

}  // namespace tesk
