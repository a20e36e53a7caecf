/*
 * Carries a row mutation of the C front end from its key and families to encoded output, and then
 * takes the outcome back. Families gather in a list that the mutation owns; the common layer asks
 * for counts and sizes and has the row encoded in one of two ways, from single cells or from
 * families that arrive encoded. Key bytes are borrowed, except after a version id key has been
 * built, when they live in the index information. A result is made on first need and is not freed
 * with the put. Callbacks run at the end and may destroy the put.
 */
#include "table/c/c_put.h"

#include <cstring>

#include "platform/check.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"
#include "table/c/c_result.h"

namespace tesk {

TeskCMutation::TeskCMutation(uint8_t k, const char *table, uint64_t tableLength, const char *ns,
                             uint64_t nsLength)
    : tableName(table),
      tableNameLength(tableLength),
      nameSpace(ns),
      nameSpaceLength(nsLength),
      kind(k),
      familyList(new TeskCRowConstraint()) {}

TeskCMutation::~TeskCMutation() { DeleteFamilyList(); }

void TeskCMutation::AddEncodedFamily(int32_t familyId, const char *name, uint64_t nameLength,
                                     const uint8_t *buffer, int32_t length) {
  // There is no single qualifier to give: the buffer already holds the family's encoded cells,
  // which EncodeRow passes on through EncodePreEncoded.
  familyList->AddColumn(name, nameLength, nullptr, 0, true, familyId, buffer, length);
}

// The pointer is nulled so that the destructor, which calls this too, does not delete the list
// twice. GetFamilyCount and EncodeRow accept a null list; GetCellAt and EncodeCells do not, so
// drop the list only after they are done.
void TeskCMutation::DeleteFamilyList() {
  delete familyList;
  familyList = nullptr;
}

TeskCPut::TeskCPut(uint8_t k, const uint8_t *keyBytes, uint64_t keyLength, bool encoded,
                   bool flag1, bool flag2, int64_t time, uint32_t uniq)
    : TeskCMutation(k, nullptr, 0, nullptr, 0),
      ApiCommonPut(flag1, flag2),
      key{keyBytes, keyLength},
      preEncoded(encoded),
      rowTime(time),
      rowUniq(uniq) {}

// The key pointer is read through row->data while its length comes from the message, so both must
// be set before the put is made. GetKind reports 0 for as long as arow is set.
TeskCPut::TeskCPut(AsyncRow *row)
    : TeskCMutation(TYPE_PUT_ROW, nullptr, 0, nullptr, 0),
      ApiCommonPut(false, false),
      key{row->data ? *row->data : nullptr, row->row.keylen()},
      arow(row),
      preEncoded(false),
      rowTime(0),
      rowUniq(0) {}

TeskCPut::TeskCPut(const uint8_t *keyBytes, uint64_t keyLength, uint8_t k)
    : TeskCPut(k, keyBytes, keyLength, false, false, false, 0, 0) {
  // This holder is what marks an object-store row: the index methods return early when it is null.
  indexInfo = new OstraRowInfoHolder(k);
}

// The key may point into the buffer held by indexInfo, so it is cleared along with it.
TeskCPut::~TeskCPut() {
  delete arow;
  delete indexInfo;
  key = KeyBytes{};
}

// Only the pointer is kept, so the caller's bytes must stay valid while the put uses its key.
int TeskCPut::SetKey(const uint8_t *bytes, uint64_t length) {
  key = KeyBytes{bytes, length};
  return 0;
}

// Replaces the key by a longer one with room for a version id: old key, separator, then zero
// bytes. With a 10-byte key, a 1-byte separator and an id length of 32, the new key has 43 bytes.
void TeskCPut::SetGenerateVersionId(bool flag) {
  if (!flag || indexInfo == nullptr) return;
  fs::OSTRARowInfo &info = indexInfo->rowInfo;
  // Bit 0 records that the key was already extended; without this return a second call would
  // append another separator and id area.
  if (info.has_actions() && (info.actions() & 1) != 0) return;
  // Shown only when the common layer's debug lines are on as well.
  GTrace *trace = CurrentTrace();
  if (trace != nullptr && trace->Enabled(TraceModule::ApiCommon, TraceLevel::Debug)) {
    char shown[128];
    TESK_TRACE(DB, Debug, "OSTRA: action set to generate versionId, key %s",
               EscapeBytesForLog(key.data, key.length, shown, sizeof shown));
  }
  // The other action bits are kept: 0x20 becomes 0x21.
  info.set_actions(info.actions() | 1);
  const std::string &separator = indexInfo->defaults->versionmarker();
  uint64_t length = key.length + indexInfo->defaults->versionidlen() + separator.size();
  // The trailing parentheses zero the buffer, and the id area is never written afterwards, so it
  // stays zero.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]());
  if (key.length > 0) std::memcpy(buffer.get(), key.data, key.length);
  std::memcpy(buffer.get() + key.length, separator.data(), separator.size());
  // The holder owns the new bytes, so the key stays valid only as long as indexInfo does.
  indexInfo->keyBuffer = std::move(buffer);
  key = KeyBytes{indexInfo->keyBuffer.get(), length};
}

// Values go into one flat list, family by family and cell by cell. TeskCResult::ApplyNewValues
// reads the reply in the same order.
int TeskCPut::EncodeIncrementCells(fs::RowConstraint *constraint, fs::AppendRequest *request,
                                   bool) {
  for (const TeskCColumnFamily *family : familyList->families) {
    fs::Qualifier *q = constraint->add_families();
    family->FillQualifierMessage(q);
    for (const TeskCKeyValue *kv : family->kvs) {
      KeyBytes v = kv->GetValue();
      // A null value still adds an empty entry, which keeps one value per cell.
      request->add_values(reinterpret_cast<const char *>(v.data), v.data ? v.length : 0);
    }
  }
  return 0;
}

// Encoded families are not split into cells, so each counts as one: three of them give 3.
uint32_t TeskCPut::GetCellCount() {
  if (preEncoded) return GetFamilyCount();
  uint32_t total = 0;
  for (const TeskCColumnFamily *family : familyList->families)
    total += static_cast<uint32_t>(family->GetCellCount());
  return total;
}

uint32_t TeskCPut::GetFamilyCount() {
  return familyList ? static_cast<uint32_t>(familyList->families.size()) : 0;
}

// For single cells this is an estimate with 8 extra bytes each: a 10-byte key and one cell with a
// 3-byte qualifier and 5-byte value give 10 + 3 + 5 + 8 = 26. A nonzero sum is cached in rowSize,
// so cells added after the first call are not counted.
uint32_t TeskCPut::GetRowTotalBytes() {
  if (arow != nullptr) return arow->row.rowlen();
  if (preEncoded && rowSize == 0) {
    uint64_t total = key.length;
    for (const TeskCColumnFamily *family : familyList->families)
      total += static_cast<uint64_t>(family->encodedLength);
    rowSize = static_cast<uint32_t>(total);
  }
  if (rowSize != 0) return rowSize;
  uint64_t total = key.length;
  for (const TeskCColumnFamily *family : familyList->families)
    for (const TeskCKeyValue *kv : family->kvs)
      total += kv->qualifierLength + kv->GetValue().length + 8;
  rowSize = static_cast<uint32_t>(total);
  return rowSize;
}

// The caller owns the copy and frees it with delete[]; ReleaseKey does nothing. The closing zero
// byte is not part of the reported length.
void TeskCPut::CopyKey(KeyBytes *out) {
  auto *copy = new uint8_t[key.length + 1];
  if (key.length > 0) std::memcpy(copy, key.data, key.length);
  copy[key.length] = 0;
  *out = KeyBytes{copy, key.length};
}

int TeskCPut::EncodeCells(RowColWriter *writer, std::string *output, fs::CompressedRow *row,
                          bool) {
  // Both counters run on across the families instead of restarting; the second begins at the
  // present size because the output may already hold bytes.
  int64_t cellNumber = 0;
  uint64_t previous = output->size();
  for (const TeskCColumnFamily *family : familyList->families) {
    int rc = family->EncodeToBuffer(&cellNumber, &previous, writer, output, row, kind);
    if (rc != 0) return rc;
  }
  return 0;
}

int TeskCPut::EncodeRow(fs::CompressedRow *row, BulkFamilyIndex *families, RowColWriter *writer,
                        uint64_t *startOffset, const uint64_t *currentOffset) {
  if (familyList == nullptr || familyList->families.empty()) return 0;
  if (!preEncoded) {
    // One context serves all families of the row, so it must be made outside the loop.
    EncodeContext context;
    for (const TeskCColumnFamily *family : familyList->families) {
      int rc = family->Encode(&context, row, families, writer, startOffset, currentOffset, kind);
      if (rc != 0) return rc;
    }
    return 0;
  }
  int rc = 0;
  for (const TeskCColumnFamily *family : familyList->families) {
    // One nonzero field is enough to write both: time 5 with number 0 sets the two of them.
    if (rowTime != 0 || rowUniq != 0) {
      row->set_timestamp(static_cast<uint64_t>(rowTime));
      row->set_num11(rowUniq);
    }
    rc = family->EncodePreEncoded(row, writer, startOffset, currentOffset);
    if (rc != 0) return rc;
  }
  return rc;
}

// Passes the same error down the whole chain, by recursion, so the depth grows with the number of
// linked puts.
void TeskCPut::Complete(int error) {
  // The completion may destroy this put: the chain is read first.
  TeskCPut *following = next;
  if (completion != nullptr) completion(error, completionContext);
  if (following != nullptr) following->Complete(error);
}

void TeskCPut::CompleteAsyncRow(int error) {
  TESK_CHECK(arow);
  // This callback takes the context first and the error second, the reverse of PutCompletion.
  if (arow->completion != nullptr) arow->completion(arow->context, error);
}

// The index runs across families: with families of 2 and 3 cells, index 3 becomes 1 in the second
// family. An index past the end gives null without a trace line.
ApiCommonKeyValue *TeskCPut::GetCellAt(int index) {
  if (index < 0) {
    TESK_TRACE(ApiCommon, Error, "Incorrect index %d", index);
    return nullptr;
  }
  for (const TeskCColumnFamily *family : familyList->families) {
    if (index < family->GetCellCount()) return family->kvs[index];
    index -= family->GetCellCount();
  }
  return nullptr;
}

// The version counts only when the result is created here, which is why SetSchemaVersion also
// assigns the field. The result is given the key pointer as it stands at that moment.
TeskCResult *TeskCPut::EnsureResult(int64_t schemaVersion) {
  if (result == nullptr)
    result = new TeskCResult(nameSpace, nameSpaceLength, tableName, tableNameLength, key.data,
                             key.length, schemaVersion, false, false);
  return result;
}

void TeskCPut::ApplyNewValues(const fs::AppendResponse &response) {
  if (!returnResult_) return;
  if (result == nullptr) {
    EnsureResult(0);
    // A vector of derived pointers does not convert to a vector of base pointers, so the list is
    // rebuilt.
    std::vector<TeskColumnFamily *> families(familyList->families.begin(),
                                             familyList->families.end());
    result->CopyFamiliesFromMutation(families);
  }
  result->ApplyNewValues(response);
}

// Every put gets a result carrying the version; whoever receives the put
// after its completion owns that result.
void TeskCPut::SetSchemaVersion(int64_t version) {
  EnsureResult(version)->schemaVersion = version;
}

bool TeskCPut::GeneratesVersionId() {
  return indexInfo != nullptr && indexInfo->rowInfo.has_actions() &&
         (indexInfo->rowInfo.actions() & 1) != 0;
}

void TeskCPut::PrepareIndexRowInfo() {
  if (indexInfo == nullptr) return;
  fs::OSTRARowInfo &info = indexInfo->rowInfo;
  // Goes on only with bit 0 clear and 0x20 set: actions 0x20 passes, 0x21 returns.
  if (!info.has_actions() || (info.actions() & 1) != 0 || (info.actions() & 0x20) == 0) return;
  info.set_text4(indexInfo->defaults->text55());
  if (indexInfo->TagVersion() != nullptr) info.set_text5(indexInfo->TagVersion());
}

void TeskCPut::AttachIndexRowInfo(fs::CompressedRow *row, const KeyBytes *rowKey) {
  if (indexInfo == nullptr) return;
  // Must come before the merge, which copies the fields as they are now.
  PrepareIndexRowInfo();
  row->mutable_ostrarowinfo()->MergeFrom(indexInfo->rowInfo);
  char shown[128];
  const KeyBytes &shownKey = rowKey != nullptr ? *rowKey : key;
  TESK_TRACE(ApiCommon, Debug, "OSTRA: actions %lu key %s",
             static_cast<unsigned long>(indexInfo->rowInfo.actions()),
             EscapeBytesForLog(shownKey.data, shownKey.length, shown, sizeof shown));
}

void TeskCPut::AttachRowValue(fs::CompressedRow *row, const KeyBytes *) {
  // Zero stands for no value, and the field is then left out of the row.
  if (rowValue != 0) row->set_num14(rowValue);
}

void TeskCPut::ApplyIndexResponse(const fs::OSTRAPutResponse &response, int64_t schemaVersion) {
  if (indexInfo == nullptr || !response.has_versionid()) return;
  // The result may not exist yet, and SetVersionId copies the bytes, so the response need not
  // outlive this call.
  EnsureResult(schemaVersion);
  result->SetVersionId(reinterpret_cast<const uint8_t *>(response.versionid().data()),
                       response.versionid().size());
}

}  // namespace tesk
