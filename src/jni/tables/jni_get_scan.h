// The read rows of the table natives: a Java TeskGet or TeskScan read in
// place as an ApiCommonGet or ApiCommonScan, their projection
// (TeskRowConstraint) turned into a RowConstraint message, and the row of a
// get written back into the get's TeskResult.
#pragma once

#include <jni.h>

#include "jni/jni_row_fields.h"
#include "table/common/api_common_rows.h"

namespace tesk {
namespace jni {

class TeskJniRowConstraint : public ApiCommonRowConstraint {
 public:
  // `sendVersions`: the version count goes into the message.
  TeskJniRowConstraint(JNIEnv *env, jobject constraint, bool sendVersions);
  ~TeskJniRowConstraint() override;
  TeskJniRowConstraint(const TeskJniRowConstraint &) = delete;
  TeskJniRowConstraint &operator=(const TeskJniRowConstraint &) = delete;

  // Fills `message`; `noReadAllFamilies` keeps field 6 off. A projection
  // whose arrays disagree with its counts sends no columns (see Valid).
  void FillRowConstraint(fs::RowConstraint *message, bool isJson,
                         bool noReadAllFamilies) override;
  // The counts agree with the arrays (numColumns is the length of columns
  // and the sum of columnsPerFamily; no columns without families).
  bool Valid();
  void DropObject();

 private:
  JNIEnv *env_;
  jobject object_;
};

class TeskJniGet : public ApiCommonGet {
 public:
  TeskJniGet(JNIEnv *env, jobject get);
  ~TeskJniGet() override;
  TeskJniGet(const TeskJniGet &) = delete;
  TeskJniGet &operator=(const TeskJniGet &) = delete;

  Arena *GetArena() override;
  void SetArena(Arena *arena) override;
  ApiCommonRowConstraint *GetRowConstraint() override;
  void ReleaseRowConstraint(ApiCommonRowConstraint *constraint) override;
  const void *GetFilter() override;
  void ReleaseFilter(const void *filter) override;
  KeyBytes *GetKey() override;
  void ReleaseKey(KeyBytes *key) override;
  // The row without its key into the get's result: 0, 12 or 22.
  int DecodeResult(const uint8_t *replyData, uint64_t rowDataLength,
                   const fs::GetResponse_Row &row, bool isJson, int64_t schemaVersion,
                   Arena *arena) override;
  void *GetContext() override { return nullptr; }

 private:
  JNIEnv *env_;
  jobject object_;
  const JniGetFieldsInfo *fields_;
};

class TeskJniScan : public ApiCommonScan {
 public:
  TeskJniScan(JNIEnv *env, jobject scan);
  ~TeskJniScan() override = default;
  TeskJniScan(const TeskJniScan &) = delete;
  TeskJniScan &operator=(const TeskJniScan &) = delete;

  ApiCommonRowConstraint *GetRowConstraint() override;
  void ReleaseRowConstraint(ApiCommonRowConstraint *constraint) override;
  const void *GetFilter() override;
  void ReleaseFilter(const void *filter) override;
  KeyBytes *GetStartRow() override;
  KeyBytes *GetStopRow() override;
  void ReleaseStartRow(KeyBytes *row) override;
  void ReleaseStopRow(KeyBytes *row) override;
  bool ShouldFlush() override;
  bool ShouldDecompress() override;

 private:
  JNIEnv *env_;
  jobject object_;
  const JniScanFieldsInfo *fields_;
};

// Result arenas and scanners handed to Java: a handle Java gives back is
// used only while it is registered here.
void RegisterJavaArena(Arena *arena);
bool TakeJavaArena(Arena *arena);
bool JavaArenaHeld(Arena *arena);

}  // namespace jni
}  // namespace tesk
