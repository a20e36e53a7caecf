/*
 * Writes and reads the handle with the fixed-width helpers; decoding is given no length, so the
 * caller must have all 8 bytes at the pointer.
 */
#include "bulkload/blocks/block_handle.h"

#include "bulkload/blocks/coding.h"
#include "platform/check.h"

namespace tesk {
namespace bulkload {

void BlockHandle::EncodeTo(std::string *out) const {
  TESK_CHECK_TEXT(size > 0, "size_ > 0");
  PutFixed32(out, offset);
  PutFixed32(out, size);
}

void BlockHandle::DecodeFrom(const char *p) {
  offset = DecodeFixed32(p);
  size = DecodeFixed32(p + 4);
}

}  // namespace bulkload
}  // namespace tesk
