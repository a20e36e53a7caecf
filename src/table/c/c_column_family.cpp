/*
 * Keeps the cells of one column family, hands them out as hb_cell_t records and encodes them into
 * row messages. Both family kinds turn an index or a qualifier into pointers and lengths for
 * FillCell in the base, which picks between copies and borrowed pointers. On the write side the
 * cells are encoded in order, and the growth of the caller's output becomes the family's recorded
 * size. Families sharing one output must therefore be encoded one after another, carrying the
 * start offset along. An id other than 0 has to be set before a cell is read or a family is
 * encoded.
 */
#include "table/c/c_column_family.h"

#include <cstring>

#include "dbserver.pb.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"

namespace tesk {

namespace {

// Returns a new array even for null or empty input, because one byte beyond the contents is
// allocated. A 3-byte name with `terminate` gets 5 bytes, with the zero at index 3. The caller
// owns the array.
uint8_t *CopyOf(const void *bytes, uint64_t length, bool terminate) {
  auto *copy = new uint8_t[length + (terminate ? 1 : 0) + 1];
  if (length > 0 && bytes != nullptr) std::memcpy(copy, bytes, length);
  if (terminate) copy[length] = 0;
  return copy;
}

}  // namespace

TeskColumnFamily::~TeskColumnFamily() {
  if (nameRecord != nullptr) nameRecord->Release();
}

// A directly set name wins over the record; with neither, the view is empty. The bytes stay
// borrowed from whichever one supplied them.
KeyBytes TeskColumnFamily::GetName() const {
  if (name != nullptr) return {reinterpret_cast<const uint8_t *>(name), nameLength};
  if (nameRecord != nullptr)
    return {reinterpret_cast<const uint8_t *>(nameRecord->data), nameRecord->length};
  return {};
}

void TeskColumnFamily::SetNameRecord(FamilyNameRecord *record) {
  TESK_CHECK_TEXT(name == nullptr, "family == NULL");
  // Retain comes before the release of the old record, so attaching the same record again cannot
  // drop its last reference. A new count of 1 would mean that nobody held the record beforehand.
  int32_t newCount = record->Retain();
  TESK_CHECK(newCount != 1);
  if (nameRecord != nullptr) nameRecord->Release();
  nameRecord = record;
}

int32_t TeskColumnFamily::GetId() const {
  TESK_CHECK(id != 0);
  return id;
}

void TeskColumnFamily::FillCell(hb_cell_t *cell, const uint8_t *qualifier,
                                uint64_t qualifierLength, const uint8_t *value,
                                uint64_t valueLength, int64_t time) const {
  KeyBytes family = GetName();
  if (cell->ownsCopies) {
    // Copies from an earlier fill go first, so one record can be reused across calls. Only the
    // family copy gets a terminating zero, and familyLength does not count it.
    ReleaseHbCellCopies(cell);
    cell->family = CopyOf(family.data, family.length, true);
    cell->qualifier = CopyOf(qualifier, qualifierLength, false);
    cell->value = CopyOf(value, valueLength, false);
  } else {
    cell->family = family.data;
    cell->qualifier = qualifier;
    cell->value = value;
  }
  cell->familyLength = family.length;
  cell->qualifierLength = qualifierLength;
  cell->valueLength = valueLength;
  cell->familyId = static_cast<uint32_t>(GetId());
  cell->time = time;
}

TeskCColumnFamily::TeskCColumnFamily(const TeskColumnFamily &source) : makeCopy(true) {
  KeyBytes n = source.GetName();
  // The name stays a view of the source's bytes and no reference to its record is taken, so those
  // bytes must outlive this family.
  name = reinterpret_cast<const char *>(n.data);
  nameLength = n.length;
  id = source.id;
  // A family of cell objects is walked directly, which works even while its id is 0. Other kinds
  // go through GetCell, whose FillCell checks the id. Either way only qualifiers are copied, not
  // values or times.
  if (const auto *cells = dynamic_cast<const TeskCColumnFamily *>(&source)) {
    for (const TeskCKeyValue *kv : cells->kvs) kvs.push_back(new TeskCKeyValue(*kv, true));
    return;
  }
  for (int i = 0; i < source.GetCellCount(); ++i) {
    hb_cell_t cell;
    if (source.GetCell(i, &cell) == 0)
      kvs.push_back(new TeskCKeyValue(cell.qualifier, cell.qualifierLength, true));
  }
}

TeskCColumnFamily::~TeskCColumnFamily() {
  for (TeskCKeyValue *kv : kvs) delete kv;
}

// Appends without looking for an equal qualifier, so a repeated column gives a second cell. The
// family owns the cell, and the returned pointer survives later additions because the vector
// stores pointers.
TeskCKeyValue *TeskCColumnFamily::AddCell(const void *qualifier, uint64_t qualifierLength,
                                          const void *value, uint64_t valueLength,
                                          uint32_t columnDelete, uint32_t versionDelete,
                                          int64_t time, bool isDelete) {
  auto *kv = new TeskCKeyValue(qualifier, qualifierLength, makeCopy);
  kv->SetValue(value, valueLength);
  kv->columnDelete = columnDelete;
  kv->versionDelete = versionDelete;
  kv->time = time;
  kv->isDelete = isDelete;
  kvs.push_back(kv);
  return kv;
}

void TeskCColumnFamily::AddQualifierIfAbsent(const void *qualifier, uint64_t length) {
  for (const TeskCKeyValue *kv : kvs)
    if (kv->qualifierLength == length &&
        (length == 0 || std::memcmp(kv->qualifier, qualifier, length) == 0))
      return;
  kvs.push_back(new TeskCKeyValue(qualifier, length, makeCopy));
}

TeskCKeyValue *TeskCColumnFamily::GetCellAt(int index) const {
  TESK_CHECK_TEXT(index >= 0 && index < GetCellCount(), "index < getCellCount()");
  return kvs[index];
}

uint64_t TeskCColumnFamily::GetQualifierLength(int index) const {
  TESK_CHECK_TEXT(index >= 0 && static_cast<uint32_t>(index) < kvs.size(),
                  "(uint32_t)index < kvs.size()");
  return kvs[index]->qualifierLength;
}

// Stops at the first cell that fails. `cellNumber` belongs to the caller and can run on across
// families: starting from 0, a family of 2 cells leaves it at 2 for the next one.
int TeskCColumnFamily::EncodeCells(int64_t *cellNumber, RowColWriter *writer,
                                   CellTimeRange *range, uint8_t kind, bool jniModule) const {
  for (size_t i = 0; i < kvs.size(); ++i) {
    int rc = TeskCKeyValue::EncodeCell(kvs[i], *cellNumber, writer, range, kind);
    if (rc != 0) {
      KeyBytes n = GetName();
      std::string shown(reinterpret_cast<const char *>(n.data), n.data ? n.length : 0);
      if (jniModule)
        TESK_TRACE(JniCommon, Error, "Encoding cf: %s failed %d at %d\n", shown, rc,
                   static_cast<int>(i));
      else
        TESK_TRACE(LibHdfsApi, Error, "Encoding cf: %s failed %d at %d\n", shown, rc,
                   static_cast<int>(i));
      return rc;
    }
    ++*cellNumber;
  }
  return 0;
}

int TeskCColumnFamily::Encode(EncodeContext *context, fs::CompressedRow *row,
                              BulkFamilyIndex *families, RowColWriter *writer,
                              uint64_t *startOffset, const uint64_t *currentOffset,
                              uint8_t kind) const {
  fs::FamilyValueIndex *index = nullptr;
  BulkFamilyEntry *entry = nullptr;
  CellTimeRange range{};
  if (row != nullptr) {
    index = row->add_familyindexes();
    index->set_familyid(GetId());
  } else {
    // Without a row, the family takes the next free bulk entry; a missing or full index is refused
    // before anything is encoded.
    if (families == nullptr || families->count >= families->capacity) return kInvalid;
    entry = &families->entries[families->count++];
    entry->familyId = GetId();
    // The range starts inverted, so the first cell whose time is not the latest-time marker sets
    // both ends. If there is no such cell, the minimum stays above the maximum.
    entry->minTime = INT64_MAX;
    entry->maxTime = INT64_MIN;
    range = {&entry->minTime, &entry->maxTime};
  }
  writer->Reset();
  int rc = EncodeCells(&context->cellNumber, writer, entry ? &range : nullptr, kind, false);
  if (rc != 0) return rc;
  // Encoding is expected to advance *currentOffset. If it went from 100 to 160, the size is 60 and
  // the next family starts at 160.
  auto size = static_cast<uint32_t>(*currentOffset - *startOffset);
  if (index != nullptr)
    index->set_valuelen(size);
  else
    entry->size = static_cast<int32_t>(size);
  *startOffset = *currentOffset;
  return 0;
}

int TeskCColumnFamily::EncodeToBuffer(int64_t *cellNumber, uint64_t *previousLength,
                                      RowColWriter *writer, const std::string *output,
                                      fs::CompressedRow *row, uint8_t kind) const {
  int rc = EncodeCells(cellNumber, writer, nullptr, kind, true);
  if (rc != 0) return rc;
  // The index entry is added only after the cells encode, so a failure leaves `row` and
  // `previousLength` untouched; Encode adds its entry beforehand.
  fs::FamilyValueIndex *index = row->add_familyindexes();
  index->set_familyid(GetId());
  index->set_valuelen(static_cast<uint32_t>(output->size() - *previousLength));
  *previousLength = output->size();
  return 0;
}

int TeskCColumnFamily::EncodePreEncoded(fs::CompressedRow *row, RowColWriter *writer,
                                        uint64_t *startOffset,
                                        const uint64_t *currentOffset) const {
  fs::FamilyValueIndex *index = row->add_familyindexes();
  index->set_familyid(GetId());
  int rc = 0;
  // A family without a buffer still gets its index entry, with size 0 if the output has not moved
  // since the start offset.
  if (encodedBuffer != nullptr)
    rc = writer->WriteBytes(encodedBuffer, static_cast<size_t>(encodedLength));
  index->set_valuelen(static_cast<uint32_t>(*currentOffset - *startOffset));
  *startOffset = *currentOffset;
  return rc;
}

void TeskCColumnFamily::FillQualifierMessage(fs::Qualifier *message) const {
  message->set_familyid(GetId());
  for (const TeskCKeyValue *kv : kvs)
    message->add_qualifiers(reinterpret_cast<const char *>(kv->qualifier),
                            kv->qualifier ? kv->qualifierLength : 0);
}

int TeskCColumnFamily::ApplyIncrementResults(const fs::IncrementResponse &response, int first) {
  // The negative test comes first because -1 cast to 64 bits plus 3 cells would wrap to 2 and
  // could pass. With `first` 2 and 3 cells, a response of 4 is refused, since 5 exceeds 4.
  if (first < 0 || static_cast<uint64_t>(first) + kvs.size() >
                        static_cast<uint64_t>(response.cells_size())) {
    TESK_TRACE(JniCommon, Error, "Increment reply holds %d cells, %d wanted from %d",
               response.cells_size(), static_cast<int>(kvs.size()), first);
    return kInvalid;
  }
  int last = 0;
  // Cell j takes response cell first + j, so both must be in the same order. A failing cell does
  // not stop the loop: statuses 0, 5, 0, 7 return 7, and all four values are stored.
  for (size_t j = 0; j < kvs.size(); ++j) {
    const fs::IncrementResponse_Cell &c = response.cells(first + static_cast<int>(j));
    if (c.status() != 0) {
      TESK_TRACE(JniCommon, Error, "Error in increment operation for cell %lld",
                 static_cast<long long>(first + static_cast<int>(j)));
      last = c.status();
    }
    // The whole counter, as the table keeps it: a 32-bit cut would
    // report 0xfffffffe as -2.
    kvs[j]->SetCounterValue(c.value());
  }
  return last;
}

int TeskCColumnFamily::GetCell(int index, hb_cell_t *cell) const {
  if (index < 0 || index >= GetCellCount()) {
    TESK_TRACE(JniCommon, Error, "Invalid index %d, only %d cells present", index,
               GetCellCount());
    return kOutOfRange;
  }
  const TeskCKeyValue *kv = kvs[index];
  KeyBytes v = kv->GetValue();
  FillCell(cell, kv->qualifier, kv->qualifierLength, v.data, v.length, kv->time);
  return 0;
}

int TeskCColumnFamily::FindCell(const void *qualifier, uint64_t length, hb_cell_t *cell) const {
  for (size_t i = 0; i < kvs.size(); ++i) {
    const TeskCKeyValue *kv = kvs[i];
    if (kv->qualifierLength == length &&
        (length == 0 || std::memcmp(kv->qualifier, qualifier, length) == 0))
      return GetCell(static_cast<int>(i), cell);
  }
  return kNoEntry;
}

// The row buffer is borrowed, while the arrays are owned. They start uninitialised; curIndex tells
// how many leading entries AddIndexEntry has filled.
TeskCRowcolColumnFamily::TeskCRowcolColumnFamily(const uint8_t *rowBuffer, uint32_t cells)
    : buffer(rowBuffer),
      qualifierOffsets(new uint32_t[cells]),
      qualifierLengths(new uint32_t[cells]),
      valueOffsets(new uint32_t[cells]),
      valueLengths(new uint32_t[cells]),
      times(new uint64_t[cells]),
      numCells(cells) {}

TeskCRowcolColumnFamily::~TeskCRowcolColumnFamily() {
  delete[] qualifierOffsets;
  delete[] qualifierLengths;
  delete[] valueOffsets;
  delete[] valueLengths;
  delete[] times;
}

void TeskCRowcolColumnFamily::AddIndexEntry(uint32_t qualifierOffset, uint32_t qualifierLength,
                                            uint32_t valueOffset, uint32_t valueLength,
                                            uint64_t time) {
  TESK_CHECK(curIndex < numCells);
  qualifierOffsets[curIndex] = qualifierOffset;
  qualifierLengths[curIndex] = qualifierLength;
  valueOffsets[curIndex] = valueOffset;
  valueLengths[curIndex] = valueLength;
  times[curIndex] = time;
  ++curIndex;
}

int TeskCRowcolColumnFamily::GetCell(int index, hb_cell_t *cell) const {
  // The limit is curIndex, not the numCells that GetCellCount returns, because later entries are
  // still uninitialised. With 5 cells reserved and 3 added, index 3 gives kOutOfRange.
  if (index < 0 || static_cast<uint32_t>(index) >= curIndex) {
    TESK_TRACE(LibHdfsApi, Error, "Invalid index %d, only %d cells present", index,
               static_cast<int>(numCells));
    return kOutOfRange;
  }
  FillCell(cell, buffer + qualifierOffsets[index], qualifierLengths[index],
           buffer + valueOffsets[index], valueLengths[index], static_cast<int64_t>(times[index]));
  return 0;
}

int TeskCRowcolColumnFamily::FindCell(const void *qualifier, uint64_t length,
                                      hb_cell_t *cell) const {
  for (uint32_t i = 0; i < curIndex; ++i)
    if (qualifierLengths[i] == length &&
        (length == 0 || std::memcmp(buffer + qualifierOffsets[i], qualifier, length) == 0))
      return GetCell(static_cast<int>(i), cell);
  return kNoEntry;
}

}  // namespace tesk
