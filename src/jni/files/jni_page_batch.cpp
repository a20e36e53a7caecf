#include "jni/files/jni_page_batch.h"

#include "jni/jni_shared_routines.h"
#include "platform/error_numbers.h"

namespace tesk {
namespace jni {

int PageBatches::Read(Piece *piece) {
  *piece = Piece();
  if (index_ >= count_) return 0;
  jobject page = env_->GetObjectArrayElement(pages_, index_);
  if (page == nullptr) return 0;
  JavaPage fields;
  JniReadPageObject(env_, page, &fields);
  env_->DeleteLocalRef(page);
  char *address = nullptr;
  jlong capacity = 0;
  if (fields.buffer != nullptr) {
    address = static_cast<char *>(env_->GetDirectBufferAddress(fields.buffer));
    capacity = env_->GetDirectBufferCapacity(fields.buffer);
    env_->DeleteLocalRef(fields.buffer);
  }
  const int64_t end = static_cast<int64_t>(fields.validStart) + fields.validLen;
  if (address == nullptr || fields.validStart < 0 || fields.validLen < 0 || end > capacity ||
      fields.pageId < 0 || end > static_cast<int64_t>(kJavaPageSize)) {
    return kInvalid;
  }
  ++index_;
  piece->present = true;
  piece->pageId = fields.pageId;
  piece->validStart = fields.validStart;
  piece->validLen = fields.validLen;
  piece->base = address;
  return 0;
}

bool PageBatches::Joins(const Piece &last, const Piece &next) {
  return next.pageId == last.pageId + 1 && next.validStart == 0 &&
         static_cast<uint64_t>(last.validStart) + last.validLen == kJavaPageSize;
}

int PageBatches::Next(int maxPieces, PageBatch *batch) {
  batch->offset = 0;
  batch->length = 0;
  batch->pieces = 0;
  batch->iov.clear();
  if (!haveNext_) {
    if (const int error = Read(&next_)) return error;
    haveNext_ = true;
  }
  if (!next_.present) return 0;
  batch->offset = next_.start();
  Piece last;
  while (next_.present) {
    if (batch->pieces > 0 && (batch->pieces >= maxPieces || !Joins(last, next_))) break;
    batch->iov.push_back({next_.base + next_.validStart, static_cast<size_t>(next_.validLen)});
    batch->length += static_cast<uint32_t>(next_.validLen);
    ++batch->pieces;
    last = next_;
    if (const int error = Read(&next_)) return error;
  }
  return 0;
}

}  // namespace jni
}  // namespace tesk
