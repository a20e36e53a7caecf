#include "jni/tables/jni_increment_row.h"

#include <vector>

#include "dbserver.pb.h"
#include "jni/tables/jni_get_scan.h"
#include "jni/tables/jni_table_rows.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

TeskJniIncrement::TeskJniIncrement(JNIEnv *env, jobject increment)
    : env_(env), object_(increment), fields_(GetJniIncrementFieldsInfo(env, increment)) {}

TeskJniIncrement::~TeskJniIncrement() {
  if (object_ != nullptr) env_->DeleteLocalRef(object_);
}

int TeskJniIncrement::CountDeltas() {
  auto deltas = static_cast<jlongArray>(env_->GetObjectField(object_, fields_->deltas));
  const int count = deltas != nullptr ? env_->GetArrayLength(deltas) : 0;
  if (deltas != nullptr) env_->DeleteLocalRef(deltas);
  return count;
}

int TeskJniIncrement::FillRowConstraint(fs::RowConstraint *constraint, bool isJson,
                                        bool isStream) {
  jobject projection = env_->GetObjectField(object_, fields_->rowConstraint);
  if (projection == nullptr) return kInvalid;
  TeskJniRowConstraint filler(env_, projection, false);
  filler.FillRowConstraint(constraint, isJson, isStream);
  constraint->set_readallcfs(false);
  return 0;
}

void TeskJniIncrement::FillIncrements(fs::IncrementRequest *request) {
  auto deltas = static_cast<jlongArray>(env_->GetObjectField(object_, fields_->deltas));
  if (deltas == nullptr) return;
  std::vector<jlong> values(static_cast<size_t>(env_->GetArrayLength(deltas)));
  if (!values.empty()) {
    env_->GetLongArrayRegion(deltas, 0, static_cast<jsize>(values.size()), values.data());
  }
  env_->DeleteLocalRef(deltas);
  numColumns_ = static_cast<int>(values.size());
  for (jlong delta : values) request->add_deltas(delta);
}

KeyBytes *TeskJniIncrement::GetRowKey() { return JniNewKey(env_, object_, fields_->key); }

void TeskJniIncrement::ReleaseRowKey(KeyBytes *key) { JniFreeKey(key); }

int TeskJniIncrement::SetResult(const fs::IncrementResponse &response) {
  if (response.cells_size() != numColumns_) {
    TESK_TRACE(JniCommon, Error, "Increment reply holds %lld cells for %lld columns",
               (long long)response.cells_size(), (long long)numColumns_);
    return kInvalid;
  }
  jlongArray values = env_->NewLongArray(numColumns_);
  if (values == nullptr) {
    env_->ExceptionClear();
    return kNoMemory;
  }
  std::vector<jlong> newValues;
  int result = 0;
  for (int j = 0; j < response.cells_size(); ++j) {
    const fs::IncrementResponse_Cell &cell = response.cells(j);
    if (cell.status() != 0) {
      TESK_TRACE(JniCommon, Error, "Error in increment operation for cell %lld", (long long)j);
      result = cell.status();
    }
    newValues.push_back(cell.value());
  }
  if (!newValues.empty()) env_->SetLongArrayRegion(values, 0, numColumns_, newValues.data());
  env_->SetObjectField(object_, fields_->newValues, values);
  env_->SetLongField(object_, fields_->timestamp, static_cast<jlong>(response.timestamp()));
  env_->DeleteLocalRef(values);
  return result;
}

TeskJniUpdateAndGet::TeskJniUpdateAndGet(JNIEnv *env, jobject outcome)
    : env_(env),
      object_(outcome),
      fields_(outcome != nullptr ? GetJniUpdateAndGetFieldsInfo(env, outcome) : nullptr) {}

TeskJniUpdateAndGet::~TeskJniUpdateAndGet() {
  if (object_ != nullptr) env_->DeleteLocalRef(object_);
}

void TeskJniUpdateAndGet::SetStatus(int status) {
  if (object_ != nullptr) env_->SetIntField(object_, fields_->status, status);
}

int TeskJniUpdateAndGet::SetConditionResult(bool held) {
  if (object_ != nullptr) env_->SetBooleanField(object_, fields_->conditionSuccess, held);
  return 0;
}

void TeskJniUpdateAndGet::SetConditionFailed(int code) {
  if (object_ != nullptr) env_->SetBooleanField(object_, fields_->conditionSuccess, code == 0);
}

int TeskJniUpdateAndGet::ApplyResponse(const fs::UpdateAndGetResponse &response) {
  jint success = 0, failed = 0;
  for (const fs::UpdateAndGetResponse_Row &row : response.rows()) {
    if (row.checkresult() != 0 || row.status() != 0) {
      ++failed;
    } else {
      ++success;
    }
  }
  if (object_ != nullptr) {
    env_->SetIntField(object_, fields_->numSuccess, success);
    env_->SetIntField(object_, fields_->numFailed, failed);
  }
  return 0;
}

}  // namespace jni
}  // namespace tesk
