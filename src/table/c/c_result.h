// One table row on the C side: a get's row, a scanned row, the new values
// of an append or increment, a JSON row, or a change record's row. Three
// modes, fixed at construction: cells (cell objects pointing into the
// caller's row data), rowcol (an own copy of the row with index arrays per
// family) and JSON (per family its id and start inside the borrowed row).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "rowfmt/row_decoder.h"
#include "rowfmt/row_parser.h"
#include "table/common/api_common_rows.h"
#include "table/c/c_column_family.h"

namespace tesk {

namespace fs {
class AppendResponse;
class IncrementResponse;
}  // namespace fs

// The names of a table's families by id; the text returned is the
// caller's to free (with free()), null when the id has no name.
class FamilyNameSource {
 public:
  virtual ~FamilyNameSource() {}
  virtual char *GetColumnFamilyName(int32_t familyId) = 0;
};

// Family id -> shared name record; holds one reference on each record.
class FamilyNameCache {
 public:
  FamilyNameCache() = default;
  ~FamilyNameCache();
  FamilyNameCache(const FamilyNameCache &) = delete;
  FamilyNameCache &operator=(const FamilyNameCache &) = delete;
  FamilyNameRecord *Find(int32_t id) const;
  // Keeps the caller's reference.
  void Insert(int32_t id, FamilyNameRecord *record);

 private:
  std::map<int32_t, FamilyNameRecord *> records_;
};

class TeskCResult : public ApiCommonResult {
 public:
  TeskCResult(const char *nameSpace, uint64_t nameSpaceLength, const char *table,
              uint64_t tableLength, const uint8_t *key, uint64_t keyLength,
              int64_t schemaVersion, bool isRowcolCF, bool isJson);
  ~TeskCResult() override;
  TeskCResult(const TeskCResult &) = delete;
  TeskCResult &operator=(const TeskCResult &) = delete;

  // Cell mode; family delete items are kept. 0, or -1 when a family does
  // not decode or the families overrun `dataLength`.
  int ExtractResult(const uint8_t *data, uint64_t dataLength,
                    const fs::CompressedRow &row) override;
  // Rowcol mode: copies the row. 0 or -22.
  int ExtractScannedRow(const ScannedRow &row, RowDecoder *decoder) override;
  // Cell or JSON mode; the row's data lies at its start offset inside the
  // reply data of `replyLength` bytes. 0 or -22.
  int ExtractFromResponse(const uint8_t *replyData, uint64_t replyLength,
                          const fs::GetResponse_Row &row);
  // 0, or 12 when a family has no id or one the table does not name.
  int ResolveFamilyNames(FamilyNameSource *names, FamilyNameCache *cache);
  void CopyFamiliesFromMutation(const std::vector<TeskColumnFamily *> &families);
  // 0, or 22 when the reply's count differs from the result's cells. The
  // cells take the new values and the time the server wrote them with.
  int ApplyNewValues(const fs::AppendResponse &response);
  int ApplyIncrementResults(const fs::IncrementResponse &response);

  int GetCellCount() const;
  int GetFamilyCount() const { return static_cast<int>(columnFamilies.size()); }
  int32_t GetFamilyId(int index) const { return columnFamilies[index]->id; }
  int32_t GetFamilyOffset(int index) const;
  KeyBytes GetJsonRowBuffer() const;
  TeskCKeyValue *GetCell(int familyIndex, int cellIndex) const;
  void SetRowBuffer(const uint8_t *bytes, uint64_t length);
  void SetVersionId(const uint8_t *bytes, uint64_t length);
  void RegisterCellArray(hb_cell_t *cells) { cellArrays.push_back(cells); }

  const char *nameSpace;
  uint64_t nameSpaceLength;
  const char *tableName;
  uint64_t tableNameLength;
  const uint8_t *rowKey;
  uint64_t rowKeyLength;
  uint8_t *rowBuffer = nullptr;
  uint64_t rowBufferLength = 0;
  std::vector<TeskColumnFamily *> columnFamilies;
  std::vector<hb_cell_t *> cellArrays;
  const bool isRowcolCF;
  const bool isJson;
  int64_t schemaVersion;
  hb_cell_t **cellPointers = nullptr;
  uint8_t *versionId = nullptr;
  uint64_t versionIdLength = 0;

 private:
  void AddCellFamily(const RowDecoder &decoder, size_t firstColumn, size_t *cellPosition,
                     int32_t familyId, bool keepFamilyDeletes);
  void AddRowcolFamily(const RowDecoder &decoder, size_t firstColumn, size_t *cellPosition,
                       int32_t familyId);
  RowParser parser_;
};

}  // namespace tesk
