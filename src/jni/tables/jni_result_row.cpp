/*
 * Fills one Java result object through JNI: the row's bytes are copied into a single Java byte
 * array, and two parallel int arrays give each column family's id and the place where its data
 * starts. The three row methods build those lists from different row types and then share the same
 * two writers, which set fields through the IDs looked up in the constructor. A Java array that
 * cannot be made becomes an error code, with the Java exception cleared.
 */
#include "jni/tables/jni_result_row.h"

#include "dbserver.pb.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

// Takes over the local reference `result`: the destructor deletes it, so the caller must not
// delete it too.
TeskJniResult::TeskJniResult(JNIEnv *env, jobject result)
    : env_(env), object_(result), fields_(GetJniResultFieldsInfo(env, result, JniSupportMutex())) {}

TeskJniResult::~TeskJniResult() {
  if (object_ != nullptr) env_->DeleteLocalRef(object_);
}

int TeskJniResult::StoreBytes(const uint8_t *data, uint64_t length) {
  // A jsize is a signed 32-bit int, so the limit is tested before the casts; 2147483648 bytes
  // would turn negative.
  if (length > INT32_MAX) return kNoMemory;
  jbyteArray bytes = env_->NewByteArray(static_cast<jsize>(length));
  if (bytes == nullptr) {
    env_->ExceptionClear();
    return kNoMemory;
  }
  if (length > 0) {
    env_->SetByteArrayRegion(bytes, 0, static_cast<jsize>(length),
                             reinterpret_cast<const jbyte *>(data));
  }
  env_->SetObjectField(object_, fields_->bufBytes, bytes);
  // The array stays reachable through the field. Dropping the local reference keeps a call that
  // fills many rows from piling them up.
  env_->DeleteLocalRef(bytes);
  env_->SetIntField(object_, fields_->bufSize, static_cast<jint>(length));
  return 0;
}

bool TeskJniResult::StoreFamilyArrays(const std::vector<jint> &ids,
                                      const std::vector<jint> &offsets) {
  const auto n = static_cast<jsize>(ids.size());
  jintArray idArray = env_->NewIntArray(n);
  // Tried only after the first array succeeded, since JNI allows almost no calls while an
  // exception is pending. A null offsetArray therefore covers both failures.
  jintArray offsetArray = idArray != nullptr ? env_->NewIntArray(n) : nullptr;
  if (offsetArray == nullptr) {
    env_->ExceptionClear();
    if (idArray != nullptr) env_->DeleteLocalRef(idArray);
    return false;
  }
  if (n > 0) {
    env_->SetIntArrayRegion(idArray, 0, n, ids.data());
    env_->SetIntArrayRegion(offsetArray, 0, n, offsets.data());
  }
  env_->SetObjectField(object_, fields_->cfIds, idArray);
  env_->SetObjectField(object_, fields_->familyOffsets, offsetArray);
  env_->DeleteLocalRef(idArray);
  env_->DeleteLocalRef(offsetArray);
  return true;
}

int TeskJniResult::ExtractScannedRow(const ScannedRow &row, RowDecoder *) {
  const uint64_t total = row.keyLength + row.dataLength;
  if (int rc = StoreBytes(row.buffer, total)) return rc;
  env_->SetIntField(object_, fields_->keyLength, static_cast<jint>(row.keyLength));
  std::vector<jint> ids, offsets;
  // A 5-byte key with families of 10 and 20 bytes gives offsets 5 and 15.
  uint64_t offset = row.keyLength;
  for (int32_t i = 0; i < row.familyCount; ++i) {
    ids.push_back(row.familyIds[i]);
    offsets.push_back(static_cast<jint>(offset));
    offset += static_cast<uint64_t>(row.familySizes[i]);
  }
  return StoreFamilyArrays(ids, offsets) ? 0 : kNoMemory;
}

int TeskJniResult::ExtractResult(const uint8_t *data, uint64_t dataLength,
                                 const fs::CompressedRow &row) {
  env_->SetIntField(object_, fields_->keyLength, static_cast<jint>(row.keylen()));
  uint64_t total = row.keylen();
  // A deleted row gets no family arrays, and `total` stays at the key length, so the key alone is
  // copied.
  if (row.deleterow()) {
    env_->SetBooleanField(object_, fields_->isDelete, JNI_TRUE);
  } else {
    std::vector<jint> ids, offsets;
    for (const fs::FamilyValueIndex &index : row.familyindexes()) {
      ids.push_back(static_cast<jint>(index.familyid()));
      offsets.push_back(static_cast<jint>(total));
      total += index.valuelen();
    }
    if (!StoreFamilyArrays(ids, offsets)) return -1;
  }
  // The lengths come from the row message, so their sum is held against the bytes really present
  // before StoreBytes reads that many.
  if (total > dataLength) {
    TESK_TRACE(JniCommon, Error, "A row of %lld bytes claims %lld",
               static_cast<long long>(dataLength), static_cast<long long>(total));
    return -1;
  }
  return StoreBytes(data, total);
}

int TeskJniResult::StoreFamilies(const uint8_t *data, const fs::GetResponse_Row &row) {
  std::vector<jint> ids, offsets;
  // There is no length to check against here: `data` must hold at least the sum of the value
  // lengths.
  uint64_t total = 0;
  for (const fs::FamilyValueIndex &index : row.familyindexes()) {
    ids.push_back(static_cast<jint>(index.familyid()));
    offsets.push_back(static_cast<jint>(total));
    total += index.valuelen();
  }
  if (!StoreFamilyArrays(ids, offsets)) return kNoMemory;
  return StoreBytes(data, total);
}

}  // namespace jni
}  // namespace tesk
