/*
 * Holds the qualifier and value of one cell and writes it to a RowColWriter as a put or a delete.
 * The bytes are borrowed or copied, as makeCopy says; a value may also point into the cell itself,
 * which hasInlineValue marks so that it is not deleted. EncodeCell picks the writer calls from the
 * operation kind. The reference-counted family name record at the end frees its text according to
 * how it was obtained.
 */
#include "table/c/c_key_value.h"

#include <cstdlib>
#include <cstring>

#include "platform/check.h"
#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"

namespace tesk {

TeskCKeyValue::TeskCKeyValue(const TeskCKeyValue &source, bool copy) : makeCopy(copy) {
  TESK_CHECK(makeCopy == true);
  // Only the qualifier is taken over; the source's value, time and flags are not.
  SetQualifier(source.qualifier, source.qualifierLength);
}

TeskCKeyValue::TeskCKeyValue(const void *q, uint64_t length, bool copy) : makeCopy(copy) {
  SetQualifier(q, length);
}

TeskCKeyValue::~TeskCKeyValue() {
  if (!makeCopy) return;
  delete[] qualifier;
  if (!hasInlineValue) delete[] value;
}

void TeskCKeyValue::StoreBytes(const uint8_t **slot, const void *bytes, uint64_t length) {
  if (!makeCopy) {
    *slot = static_cast<const uint8_t *>(bytes);
    return;
  }
  // An inline value lies inside this object and must not be deleted; the slot test is there
  // because the flag says nothing about the qualifier. The old copy goes first, so `bytes` must
  // not point into it.
  if (!(slot == &value && hasInlineValue)) delete[] *slot;
  *slot = nullptr;
  if (bytes == nullptr) return;
  // One byte for an empty input keeps the pointer non-null, so empty stays distinct from null.
  auto *copy = new uint8_t[length == 0 ? 1 : length];
  if (length > 0) std::memcpy(copy, bytes, length);
  *slot = copy;
}

void TeskCKeyValue::SetQualifier(const void *bytes, uint64_t length) {
  StoreBytes(&qualifier, bytes, length);
  qualifierLength = length;
}

void TeskCKeyValue::SetValue(const void *bytes, uint64_t length) {
  // StoreBytes reads hasInlineValue, so the flag may be cleared only afterwards.
  StoreBytes(&value, bytes, length);
  hasInlineValue = false;
  valueLength = length;
}

void TeskCKeyValue::SetValueString(const std::string &text) {
  // Without copying, the cell would keep a pointer into `text`.
  TESK_CHECK(makeCopy == true);
  SetValue(text.data(), text.size());
}

void TeskCKeyValue::SetInlineValue(int32_t v) {
  if (makeCopy && !hasInlineValue) delete[] value;
  inlineValue = v;
  hasInlineValue = true;
  value = reinterpret_cast<const uint8_t *>(&inlineValue);
  valueLength = 4;
}

void TeskCKeyValue::SetCounterValue(int64_t counter) {
  if (makeCopy && !hasInlineValue) delete[] value;
  const auto bits = static_cast<uint64_t>(counter);
  // The most significant byte comes first: 258 becomes six zero bytes, then 1 and 2.
  for (int i = 0; i < 8; ++i) counterBytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  hasInlineValue = true;
  value = counterBytes;
  valueLength = sizeof counterBytes;
}

KeyBytes TeskCKeyValue::GetValue() const { return {value, valueLength}; }

void TeskCKeyValue::Print() const {
  TESK_TRACE(LibHdfsApi, Debug, "  KV: Column length %llu, Value length %llu",
             static_cast<unsigned long long>(qualifierLength),
             static_cast<unsigned long long>(GetValue().length));
}

namespace {

int EncodePutCell(const TeskCKeyValue *c, RowColWriter *w) {
  int rc = 0;
  // A cell without firstCell relies on the qualifier written before it, so cells of one column
  // must be adjacent.
  if (c->firstCell) rc = w->AddQualifier(c->qualifier, c->qualifierLength);
  if (rc == 0) rc = w->SetCellTime(c->time, c->lastCell);
  if (rc == 0) rc = c->isDelete ? w->AddColumnDelete() : w->AddValue(c->value, c->valueLength);
  return rc;
}

int EncodeColumnDelete(const TeskCKeyValue *c, RowColWriter *w, bool versionOnly) {
  int rc = w->AddQualifier(c->qualifier, c->qualifierLength);
  if (rc == 0) rc = w->SetCellTime(c->time, true);
  if (rc == 0) rc = versionOnly ? w->AddVersionDelete() : w->AddColumnDelete();
  return rc;
}

}  // namespace

int TeskCKeyValue::EncodeCell(const TeskCKeyValue *c, int64_t index, RowColWriter *w,
                              CellTimeRange *range, uint8_t kind) {
  TESK_TRACE(LibHdfsApi, Debug,
             "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld, type = %lld",
             static_cast<long long>(index), static_cast<long long>(c->firstCell),
             static_cast<long long>(c->lastCell), static_cast<long long>(c->time),
             static_cast<long long>(kind));
  // Latest-time cells do not widen the range. Times 50 and 20 turn an inverted starting range into
  // 20 to 50.
  if (range != nullptr && !IsLatestTime(c->time)) {
    if (c->time < *range->minimum) *range->minimum = c->time;
    if (c->time > *range->maximum) *range->maximum = c->time;
  }
  int rc = 0;
  switch (kind) {
    case TYPE_PUT_ROW:
    case TYPE_PUT_ROW_ASYNC:
    case TYPE_PUT_ROW_BUFFERED:
      rc = EncodePutCell(c, w);
      if (rc != 0)
        TESK_TRACE(LibHdfsApi, Error, "Put row failed %lld type %lld", static_cast<long long>(rc),
                   static_cast<long long>(kind));
      return rc;
    case TYPE_DELETE_CELLS:
    case TYPE_DELETE_CELLS_ASYNC:
    case TYPE_DELETE_CELLS_BUFFERED:
      // isDelete is tested first and gives a version delete, even with an empty qualifier.
      // Otherwise a qualifier means a column delete, and none means a family delete.
      if (c->isDelete)
        rc = EncodeColumnDelete(c, w, true);
      else if (c->qualifierLength > 0)
        rc = EncodeColumnDelete(c, w, false);
      else
        rc = w->AddFamilyDelete(c->time);
      if (rc != 0)
        TESK_TRACE(LibHdfsApi, Error, "Delete failed %lld type %lld qual %lld del %lld",
                   static_cast<long long>(rc), static_cast<long long>(kind),
                   static_cast<long long>(c->qualifierLength),
                   static_cast<long long>(c->isDelete));
      return rc;
    case TYPE_DELETE_COLUMNS_ASYNC:
      rc = c->qualifierLength > 0 ? EncodeColumnDelete(c, w, false) : w->AddFamilyDelete(c->time);
      if (rc != 0)
        TESK_TRACE(LibHdfsApi, Error, "Delete async failed %lld type %lld qual %lld",
                   static_cast<long long>(rc), static_cast<long long>(kind),
                   static_cast<long long>(c->qualifierLength));
      return rc;
    // Other kinds write nothing and still report success.
    default:
      return 0;
  }
}

FamilyNameRecord::FamilyNameRecord(const char *text, uint64_t len, bool copy, bool own)
    : data(text), length(len), copied(copy), owned(own) {
  if (copy) {
    char *c = new char[len + 1];
    if (len > 0) std::memcpy(c, text, len);
    c[len] = '\0';
    data = c;
  }
}

FamilyNameRecord::~FamilyNameRecord() {
  // Copies come from new[]; owned text goes to free, so it must come from malloc or its relatives.
  if (copied)
    delete[] data;
  else if (owned)
    std::free(const_cast<char *>(data));
}

void FamilyNameRecord::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (refCount.fetch_sub(1) == 1) delete this;
}

}  // namespace tesk
