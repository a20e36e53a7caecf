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
#include "table/key_log_text.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

// The page a write lands on, and the bytes the pages hold.
long long CurrentPage(const PutPages &pages) {
  return pages.pageSize() == 0 ? 0 : static_cast<long long>(pages.written() / pages.pageSize());
}
unsigned long long Allocated(const PutPages &pages) {
  return static_cast<unsigned long long>(pages.pageCount() * pages.pageSize());
}

// Appends at the write position of a put buffer's pages (`table` set) or
// of a conditional row's (`table` null); the pages grow as they fill.
void AddBytes(PutPages *pages, const TableHandle *table, const void *data, uint64_t length) {
  const auto len = static_cast<unsigned long long>(length);
  if (table != nullptr) {
    TESK_TRACE(
        Client, Debug,
        " -- Enter AddBytes -- table %s, len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
        table->pathText(), len, (unsigned long long)pages->written(), Allocated(*pages));
  } else {
    TESK_TRACE(Client, Debug,
               "IovBuffer Enter AddBytes -- len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
               len, (unsigned long long)pages->written(), Allocated(*pages));
  }
  pages->Add(data, length);
  if (table != nullptr) {
    TESK_TRACE(
        Client, Debug,
        " -- Exit AddBytes -- table %s, len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
        table->pathText(), len, (unsigned long long)pages->written(), Allocated(*pages));
  } else {
    TESK_TRACE(Client, Debug,
               "IovBuffer Exit AddBytes, len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
               len, (unsigned long long)pages->written(), Allocated(*pages));
  }
}

// The writer's output: appended to the pages, counted from the row's cells.
struct PageOutput {
  PutPages *pages;
  const TableHandle *table;  // null for a conditional row
  uint64_t written = 0;
  static int Write(void *context, const uint8_t *data, size_t length) {
    auto *self = static_cast<PageOutput *>(context);
    if (self->table != nullptr) {
      TESK_TRACE(Client, Debug, " -- CopyFinalBytes -- %d len=%lld",
                 static_cast<int>(CurrentPage(*self->pages)), static_cast<long long>(length));
    }
    AddBytes(self->pages, self->table, data, length);
    self->written += length;
    return 0;
  }
};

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
int CopyPreparedRow(const AsyncRow &prepared, PutPages *pages, const TableHandle *table,
                    fs::CompressedRow *row) {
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
  if (length != 0) AddBytes(pages, table, *prepared.data, length);
  if (row->rowchecksum() == 0) row->set_rowchecksum(pages->Checksum(start, pages->written()));
  return 0;
}

// The table uuid a put carries goes with its row when it is not empty.
void AttachTableUuid(ApiCommonPut *put, fs::CompressedRow *row) {
  const char *uuid = put->GetCachedTableUuid();
  if (uuid != nullptr && *uuid != '\0') row->add_list9(uuid);
}

// The key, then the cells the put's own encoder writes; the descriptor
// gets the row's length, key length and checksum.
int EncodeRow(ApiCommonPut *put, PutPages *pages, const TableHandle *table,
              fs::CompressedRow *row, bool isJson, bool release) {
  const KeyBytes key = KeyOf(put);
  const uint64_t start = pages->written();
  AttachTableUuid(put, row);
  if (key.length != 0) AddBytes(pages, table, key.data, key.length);
  row->set_keylen(static_cast<uint32_t>(key.length));
  PageOutput output{pages, table};
  RowColWriter writer;
  writer.Init(PageOutput::Write, &output, 0, false, isJson, false, nullptr);
  uint64_t cellsStart = 0;
  const int rc = release ? put->PrepareCompressedRowAndRelease(row, nullptr, &writer, &cellsStart,
                                                               &output.written, isJson)
                         : put->PrepareCompressedRow(row, nullptr, &writer, &cellsStart,
                                                     &output.written, isJson);
  if (rc != 0) return rc;
  row->set_rowlen(static_cast<uint32_t>(pages->written() - start));
  row->set_rowchecksum(pages->Checksum(start, pages->written()));
  return 0;
}

}  // namespace

int PreparePutRequest(DbClntPutBuffer *buffer, fs::PutRequest *request, bool isJson) {
  TESK_TRACE(
      Client, Debug,
      " -- Enter PreparePutRequest -- table %s, nsiov_ = %lld, currentIov_ = %lld, pageSize = %lld, totalRows_ = %lld json = %lld",
      buffer->puts->table()->pathText(), (long long)buffer->pages.pageCount(), 0LL,
      (long long)buffer->pages.pageSize(), (long long)buffer->totalRows, (long long)isJson);
  std::stable_sort(buffer->rows.begin(), buffer->rows.end(), KeyBefore);
  const TableHandle *table = buffer->puts->table();
  buffer->pages.Reserve(buffer->bytesUsed);
  TESK_TRACE(Client, Debug,
             "-- AllocIovs -- table %s, nsiov_ = %lld, currentIov_ = %lld, pageSize = %lld",
             table->pathText(), (long long)buffer->pages.pageCount(), CurrentPage(buffer->pages),
             (long long)buffer->pages.pageSize());
  int result = 0;
  for (ApiCommonPut *put : buffer->rows) {
    TESK_TRACE(Client, Debug, "PreparePutRequest: Table %s, nsiov_ = %lld, currentIov_ = %lld",
               table->pathText(), (long long)buffer->pages.pageCount(), CurrentPage(buffer->pages));
    fs::CompressedRow *row = request->add_rows();
    if (put->requestFlag()) request->set_flag8(true);
    if (put->HasAsyncRow()) {
      request->set_flag8(true);
      result = CopyPreparedRow(*static_cast<AsyncRow *>(put->GetAsyncRow()), &buffer->pages,
                               table, row);
    } else {
      result = EncodeRow(put, &buffer->pages, table, row, isJson, true);
      const KeyBytes key = KeyOf(put);
      put->AttachIndexRowInfo(row, &key);
      put->AttachRowValue(row, &key);
    }
    if (result != 0) break;
  }
  if (result != 0) buffer->pages.Clear();
  TESK_TRACE(Client, Debug, " -- Exit PreparePutRequest -- table %s, nsiov_ = %llu",
             buffer->puts->table()->pathText(),
             (unsigned long long)buffer->pages.pageCount());
  return result;
}

IovBuffer::~IovBuffer() { Clear(); }

void IovBuffer::Clear() {
  if (pages.pageCount() != 0) {
    TESK_TRACE(Client, Debug, "IovBuffer Freed %lld iovs", (long long)pages.pageCount());
  }
  pages.Clear();
}

int IovBuffer::PrepareCompressedRowWithCond(KeyBytes rowKey, const std::string *condition,
                                            std::vector<ApiCommonPut *> puts,
                                            fs::UpdateAndGetRequest_RowWithCondition *row,
                                            bool isJson) {
  TESK_TRACE(Client, Debug, "IovBuffer Enter PrepareCompressedRowWithCond -- ");
  if (puts.empty()) return EINVAL;
  std::stable_sort(puts.begin(), puts.end(), KeyBefore);
  uint64_t total = condition != nullptr ? condition->size() : 0;
  std::vector<ApiCommonPut *> sent;
  for (size_t i = 0; i < puts.size(); ++i) {
    ApiCommonPut *put = puts[i];
    const uint64_t cells = put->GetCellCount();
    const uint8_t kind = put->GetKind();
    const uint64_t families = put->GetFamilyCount();
    const uint64_t rowSize = put->GetRowTotalBytes();
    TESK_TRACE(
        Client, Debug,
        "PrepareCompressedRowWithCond numCells = %lld, iter=%lld, type=%lld, numFamilies=%lld, rowSize=%lld",
        (long long)cells, (long long)i, (long long)kind, (long long)families, (long long)rowSize);
    if (cells == 0 && !IsDeletePutKind(kind)) {
      TESK_TRACE(Client, Debug,
                 "PrepareCompressedRowWithCond: Ignoring put request with no data, row# %lld",
                 (long long)i);
      continue;
    }
    total += rowSize + 7 * cells + families;
    if (total > kMaxConditionalPayload) {
      TESK_TRACE(Client, Error,
                 "Skipping a large row for key = %s, size = %lu, limit = %lld, iter=%lld",
                 KeyLogText(std::string_view(reinterpret_cast<const char *>(rowKey.data),
                                             rowKey.data ? rowKey.length : 0))
                     .c_str(),
                 (unsigned long)total, (long long)kMaxConditionalPayload + 1, (long long)i);
      Clear();
      return E2BIG;
    }
    sent.push_back(put);
  }
  pages.Reserve(total);
  TESK_TRACE(
      Client, Debug,
      "--IovBuffer AllocSpace required space=%lld, bytesAlloced_=%lld, nsiov_ = %lld, currentIov_ = %lld, pageSize = %lld",
      (long long)total, (long long)Allocated(pages), (long long)pages.pageCount(),
      CurrentPage(pages), (long long)pages.pageSize());
  for (size_t i = 0; i < sent.size(); ++i) {
    TESK_TRACE(Client, Debug,
               "PrepareCompressedRowWithCond: row# %lld, nsiov_ = %lld, currentIov_ = %lld",
               (long long)i, (long long)pages.pageCount(), CurrentPage(pages));
    const int rc = EncodeRow(sent[i], &pages, nullptr, row->add_rows(), isJson, false);
    if (rc != 0) {
      Clear();
      return rc;
    }
  }
  if (condition != nullptr && !condition->empty()) {
    AddBytes(&pages, nullptr, condition->data(), condition->size());
  }
  row->set_num3(condition != nullptr ? static_cast<uint32_t>(condition->size()) : 0);
  TESK_TRACE(Client, Debug, " -- IovBuffer Exit PrepareCompressedRowWithCond -- nsiov_ = %llu",
             (unsigned long long)pages.pageCount());
  return 0;
}

}  // namespace tesk
