#include "table/put/put_encode.h"

#include <algorithm>
#include <cerrno>

#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"
#include "table/common/api_common_rows.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/put/put_buffer.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

// The writer's output: appended to the pages, counted from the row's cells.
struct PageOutput {
  PutPages *pages;
  uint64_t written = 0;
  static int Write(void *context, const uint8_t *data, size_t length) {
    auto *self = static_cast<PageOutput *>(context);
    self->pages->Add(data, length);
    self->written += length;
    return 0;
  }
};

bool IsWholeRowDelete(uint8_t kind) {
  return kind == TYPE_DELETE_ROW || kind == TYPE_DELETE_ROW_ASYNC ||
         kind == TYPE_DELETE_ROW_BUFFERED;
}

KeyBytes KeyOf(ApiCommonPut *put) {
  const KeyBytes *key = put->GetKey();
  return key != nullptr && key->data != nullptr ? *key : KeyBytes{};
}

bool KeyBefore(ApiCommonPut *a, ApiCommonPut *b) {
  const KeyBytes ka = KeyOf(a), kb = KeyOf(b);
  return CompareKeys(std::string_view(reinterpret_cast<const char *>(ka.data), ka.length),
                     std::string_view(reinterpret_cast<const char *>(kb.data), kb.length)) < 0;
}

// A row that arrived encoded: its descriptor and its bytes, key first.
int CopyPreparedRow(const AsyncRow &prepared, PutPages *pages, fs::CompressedRow *row) {
  *row = prepared.row;
  uint64_t length = prepared.row.rowlen();
  if (length == 0) {
    length = prepared.row.keylen();
    for (const fs::FamilyValueIndex &family : prepared.row.familyindexes())
      length += family.valuelen();
    row->set_rowlen(static_cast<uint32_t>(length));
  }
  if (length < prepared.row.keylen() || (length != 0 && (prepared.data == nullptr ||
                                                         *prepared.data == nullptr))) {
    return EINVAL;
  }
  const uint64_t start = pages->written();
  if (length != 0) pages->Add(*prepared.data, length);
  if (row->rowchecksum() == 0) row->set_rowchecksum(pages->Checksum(start, pages->written()));
  return 0;
}

int EncodeRow(ApiCommonPut *put, PutPages *pages, fs::CompressedRow *row, bool isJson) {
  const KeyBytes key = KeyOf(put);
  const uint64_t start = pages->written();
  const uint8_t kind = put->GetKind();
  if (key.length != 0) pages->Add(key.data, key.length);
  row->set_keylen(static_cast<uint32_t>(key.length));
  if (IsWholeRowDelete(kind)) {
    row->set_deleterow(true);
    const int64_t time = put->GetTimestamp();
    if (time > 0 && time != INT64_MAX) row->set_timestamp(static_cast<uint64_t>(time));
  }
  PageOutput output{pages};
  RowColWriter writer;
  writer.Init(PageOutput::Write, &output, 0, false, isJson, false, nullptr);
  uint64_t cellsStart = 0;
  const int rc = put->EncodeRow(row, nullptr, &writer, &cellsStart, &output.written);
  if (rc != 0) return rc;
  put->AttachIndexRowInfo(row, &key);
  put->AttachRowValue(row, &key);
  row->set_rowlen(static_cast<uint32_t>(pages->written() - start));
  row->set_rowchecksum(pages->Checksum(start, pages->written()));
  return 0;
}

}  // namespace

int PreparePutRequest(DbClntPutBuffer *buffer, fs::PutRequest *request, bool isJson) {
  TESK_TRACE(Client, Debug,
             " -- Enter PreparePutRequest -- table %s, nsiov_ = %lld, currentIov_ = %lld, pageSize = %lld, totalRows_ = %lld json = %lld",
             buffer->puts->table()->pathText(), (long long)buffer->pages.pageCount(), 0LL, (long long)buffer->pages.pageSize(),
             (long long)buffer->totalRows, (long long)isJson);
  std::stable_sort(buffer->rows.begin(), buffer->rows.end(), KeyBefore);
  buffer->pages.Reserve(buffer->bytesUsed);
  int result = 0;
  for (ApiCommonPut *put : buffer->rows) {
    fs::CompressedRow *row = request->add_rows();
    if (put->HasAsyncRow()) {
      request->set_flag8(true);
      result = CopyPreparedRow(*static_cast<AsyncRow *>(put->GetAsyncRow()), &buffer->pages, row);
    } else {
      result = EncodeRow(put, &buffer->pages, row, isJson);
    }
    if (result != 0) break;
  }
  if (result != 0) buffer->pages.Clear();
  TESK_TRACE(Client, Debug, " -- Exit PreparePutRequest -- table %s, nsiov_ = %llu",
             buffer->puts->table()->pathText(),
             (unsigned long long)buffer->pages.pageCount());
  return result;
}

}  // namespace tesk
