// The increment row of the table natives (a Java TeskIncrement: key,
// projection and int64 deltas, new values written back) and the outcome
// of an update-and-get or conditional update (a Java
// TeskUpdateAndGetResult).
#pragma once

#include <jni.h>

#include "jni/jni_row_fields.h"
#include "table/common/api_common_rows.h"

namespace tesk {
namespace jni {

class TeskJniIncrement : public ApiCommonIncrement {
 public:
  // Takes over `increment`, a local reference of its own.
  TeskJniIncrement(JNIEnv *env, jobject increment);
  ~TeskJniIncrement() override;
  TeskJniIncrement(const TeskJniIncrement &) = delete;
  TeskJniIncrement &operator=(const TeskJniIncrement &) = delete;

  // The number of deltas (0 for none or no array): the native refuses an
  // increment without any before the common layer sees it.
  int CountDeltas();

  // The projection without a version count, reading all families off.
  int FillRowConstraint(fs::RowConstraint *constraint, bool isJson, bool isStream) override;
  int GetNumColumns() override { return numColumns_; }
  void FillIncrements(fs::IncrementRequest *request) override;
  KeyBytes *GetRowKey() override;
  void ReleaseRowKey(KeyBytes *key) override;
  // newValues (one per column, failed cells included) and timestamp: 0, 12,
  // 22 for a reply whose cell count is not the column count, or the status
  // of the last failing cell.
  int SetResult(const fs::IncrementResponse &response) override;

 private:
  JNIEnv *env_;
  jobject object_;
  const JniIncrementFieldsInfo *fields_;
  int numColumns_ = 0;
};

class TeskJniUpdateAndGet : public ApiCommonUpdateAndGet {
 public:
  TeskJniUpdateAndGet(JNIEnv *env, jobject outcome);
  ~TeskJniUpdateAndGet() override;
  TeskJniUpdateAndGet(const TeskJniUpdateAndGet &) = delete;
  TeskJniUpdateAndGet &operator=(const TeskJniUpdateAndGet &) = delete;

  void SetStatus(int status) override;
  int SetConditionResult(bool held) override;
  void SetRowResult(int result) override { SetStatus(result); }
  // conditionSuccess: true exactly for code 0.
  void SetConditionFailed(int code) override;
  // numSuccess and numFailed: a row with a non-zero check result or status
  // failed.
  int ApplyResponse(const fs::UpdateAndGetResponse &response) override;

 private:
  JNIEnv *env_;
  jobject object_;
  const JniUpdateAndGetFieldsInfo *fields_;
};

}  // namespace jni
}  // namespace tesk
