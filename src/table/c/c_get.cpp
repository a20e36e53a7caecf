/*
 * Builds the projection of a one-row read and turns the server's row into a result. AddColumn
 * keeps one entry per family name, FillRowConstraint writes the families and limits into the
 * request, and DecodeResult creates the result and extracts the reply into it. Keys, table names,
 * family names and qualifiers are borrowed and must outlive their use here, while the get destroys
 * its families, result and filter holder. A separate small class keeps the outcome of a
 * conditional update.
 */
#include "table/c/c_get.h"

#include <cstring>
#include <new>

#include "dbserver.pb.h"
#include "platform/arena.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "table/c/c_result.h"

namespace tesk {

TeskCRowConstraint::~TeskCRowConstraint() {
  for (auto it = families.rbegin(); it != families.rend(); ++it) delete *it;
}

TeskCColumnFamily *TeskCRowConstraint::AddColumn(const char *family, uint64_t familyLength,
                                                 const void *qualifier, uint64_t qualifierLength,
                                                 bool setEncoded, int32_t familyId,
                                                 const uint8_t *encoded, int32_t encodedLength) {
  TeskCColumnFamily *found = nullptr;
  for (TeskCColumnFamily *f : families) {
    KeyBytes n = f->GetName();
    if (n.length == familyLength &&
        (familyLength == 0 || std::memcmp(n.data, family, familyLength) == 0)) {
      found = f;
      break;
    }
  }
  if (found == nullptr) {
    found = new TeskCColumnFamily();
    found->name = family;
    found->nameLength = familyLength;
    families.push_back(found);
  }
  if (qualifier != nullptr && qualifierLength > 0)
    found->AddQualifierIfAbsent(qualifier, qualifierLength);
  // This also replaces the id and buffer of a family that was already listed; a get passes a null
  // buffer here.
  if (setEncoded) {
    found->id = familyId;
    found->SetEncodedBuffer(encoded, encodedLength);
  }
  return found;
}

void TeskCRowConstraint::FillRowConstraint(fs::RowConstraint *message, bool, bool) {
  // Limits left at their unset values are not sent. Each family's message calls GetId, so the ids
  // must be filled in by now.
  if (hasMaxVersions) message->set_maxversions(maxVersions);
  if (minTime != kUnsetMinimum) message->set_minstamp(minTime);
  if (maxTime != kUnsetMaximum) message->set_maxstamp(maxTime);
  for (const TeskCColumnFamily *family : families)
    family->FillQualifierMessage(message->add_families());
}

TeskCColumnFamily *TeskCRowConstraint::GetFamily(int index) const {
  TESK_CHECK_TEXT(index >= 0 && index < getNumColumnFamilies(),
                  "index < getNumColumnFamilies()");
  return families[index];
}

void TeskCRowConstraint::CopyFrom(const TeskCRowConstraint &other) {
  // Pointers are copied, not families. Each destructor deletes what its list holds, so only one of
  // the two lists may still hold them at destruction.
  hasMaxVersions = other.hasMaxVersions;
  families = other.families;
  minTime = other.minTime;
  maxTime = other.maxTime;
  maxVersions = other.maxVersions;
}

TeskCGet::TeskCGet() {
  constraint.maxVersions = 1;
  constraint.hasMaxVersions = 1;
}

TeskCGet::~TeskCGet() {
  key = nullptr;
  tableName = nameSpace = nullptr;
  if (result != nullptr) {
    // An arena result was built by placement new: its destructor runs here, but its memory belongs
    // to the arena, which must still be alive.
    if (resultOwned)
      delete result;
    else
      result->~TeskCResult();
    result = nullptr;
  }
  delete filterHolder;
  filterHolder = nullptr;
}

const void *TeskCGet::GetFilter() {
  if (filterHolder == nullptr) return nullptr;
  return filterHolder->BuildFilterMessage();
}

void TeskCGet::ReleaseFilter(const void *filter) {
  // GetFilter returns null when there is no filter holder, so null needs no release. Any other
  // pointer must be the holder's current message.
  if (filter == nullptr) return;
  TESK_CHECK_TEXT(filterHolder != nullptr, "filtSer");
  TESK_CHECK_TEXT(filter == filterHolder->BuiltFilterMessage(),
                  "filterMsg == filtSer->getFilterMsg()");
  filterHolder->DeleteFilterMessage();
}

// The pair is a heap object for ReleaseKey to delete; the key bytes stay borrowed.
KeyBytes *TeskCGet::GetKey() { return new KeyBytes{key, keyLength}; }

void TeskCGet::ReleaseKey(KeyBytes *pair) {
  TESK_CHECK_TEXT(pair != nullptr, "key");
  *pair = KeyBytes{};
  delete pair;
}

int TeskCGet::DecodeResult(const uint8_t *replyData, uint64_t replyLength,
                           const fs::GetResponse_Row &row, bool isJson, int64_t schemaVersion,
                           Arena *resultArena) {
  // The result is created once; later calls extract into it again and ignore `resultArena`,
  // `isJson` and `schemaVersion`.
  if (result == nullptr) {
    if (resultArena != nullptr) {
      void *memory = resultArena->Allocate(sizeof(TeskCResult));
      if (memory == nullptr) return kNoMemory;
      result = new (memory) TeskCResult(nameSpace, nameSpaceLength, tableName, tableNameLength,
                                        key, keyLength, schemaVersion, false, isJson);
    } else {
      // A heap result (the one-row road of the C API) holds cells only.
      result = new TeskCResult(nameSpace, nameSpaceLength, tableName, tableNameLength, key,
                               keyLength, schemaVersion, false, false);
      resultOwned = true;
    }
  }
  return result->ExtractFromResponse(replyData, replyLength, row);
}

void TeskCGet::AddColumn(const char *family, uint64_t familyLength, const void *qualifier,
                         uint64_t qualifierLength, bool setId, int32_t familyId) {
  constraint.AddColumn(family, familyLength, qualifier, qualifierLength, setId, familyId, nullptr,
                       0);
}

int TeskCUpdateAndGet::SetConditionResult(bool held) {
  conditionFailed = held ? 0 : kInvalid;
  return conditionFailed;
}

int TeskCUpdateAndGet::ApplyResponse(const fs::UpdateAndGetResponse &response) {
  // Each row overwrites the outcome of the one before, so the last row counts, and an empty
  // response changes nothing. The 0 returned says nothing about the update itself.
  for (const fs::UpdateAndGetResponse_Row &row : response.rows()) {
    SetConditionFailed(row.checkresult());
    SetRowResult(row.status());
  }
  return 0;
}

}  // namespace tesk
