// The Java TeskResult as an ApiCommonResult: a row goes back as one byte
// array plus per-family ids and start offsets; Java decodes the cells.
#pragma once

#include <jni.h>

#include <vector>

#include "jni/jni_row_fields.h"
#include "table/common/api_common_rows.h"

namespace tesk {
namespace jni {

class TeskJniResult : public ApiCommonResult {
 public:
  TeskJniResult(JNIEnv *env, jobject result);
  ~TeskJniResult() override;
  TeskJniResult(const TeskJniResult &) = delete;
  TeskJniResult &operator=(const TeskJniResult &) = delete;

  // A decoded scanned row (key included; offsets start at the key length):
  // 0 or 12.
  int ExtractScannedRow(const ScannedRow &row, RowDecoder *decoder) override;
  // A compressed row and its bytes: 0, 12 or -1; a whole-row delete keeps
  // only its key.
  int ExtractResult(const uint8_t *data, uint64_t dataLength,
                    const fs::CompressedRow &row) override;
  // The family data of a get's row without its key: offsets from 0.
  int StoreFamilies(const uint8_t *data, const fs::GetResponse_Row &row);

 private:
  // Writes bufBytes/bufSize from `length` bytes at `data`: 0 or 12.
  int StoreBytes(const uint8_t *data, uint64_t length);
  // Writes cfIds and familyOffsets: false when an array cannot be made.
  bool StoreFamilyArrays(const std::vector<jint> &ids, const std::vector<jint> &offsets);

  JNIEnv *env_;
  jobject object_;
  const JniResultFieldsInfo *fields_;
};

}  // namespace jni
}  // namespace tesk
