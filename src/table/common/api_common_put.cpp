// The put operations every ApiCommonPut shares: the kind groups and the
// preparation of a row's descriptor.
#include "table/common/api_common_rows.h"

#include "dbserver.pb.h"

namespace tesk {

bool IsAsyncPutKind(uint8_t kind) { return kind == 1 || kind == 18 || kind == 24 || kind == 28; }

bool IsBufferedPutKind(uint8_t kind) {
  return kind == 2 || kind == 19 || kind == 25 || kind == 29;
}

int ApiCommonPut::PrepareCompressedRow(fs::CompressedRow *row, BulkFamilyIndex *families,
                                       RowColWriter *writer, uint64_t *startOffset,
                                       const uint64_t *currentOffset, bool isJson) {
  if (IsWholeRowDeleteKind(GetKind())) {
    if (row != nullptr) {
      row->set_deleterow(true);
      if (!isJson) row->set_timestamp(static_cast<uint64_t>(GetTimestamp()));
    }
    return 0;
  }
  if (row != nullptr) row->set_deleterow(false);
  return EncodeRow(row, families, writer, startOffset, currentOffset);
}

int ApiCommonPut::PrepareCompressedRowAndRelease(fs::CompressedRow *row,
                                                 BulkFamilyIndex *families, RowColWriter *writer,
                                                 uint64_t *startOffset,
                                                 const uint64_t *currentOffset, bool isJson) {
  const int result =
      PrepareCompressedRow(row, families, writer, startOffset, currentOffset, isJson);
  const uint8_t kind = GetKind();
  if (!IsAsyncPutKind(kind) && !IsBufferedPutKind(kind)) Release();
  return result;
}

}  // namespace tesk
