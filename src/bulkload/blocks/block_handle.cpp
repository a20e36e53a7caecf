#include "bulkload/blocks/block_handle.h"

#include <cassert>

#include "bulkload/blocks/coding.h"

namespace tesk {
namespace bulkload {

void BlockHandle::EncodeTo(std::string *out) const {
  assert(size > 0 && "size_ > 0");
  PutFixed32(out, offset);
  PutFixed32(out, size);
}

void BlockHandle::DecodeFrom(const char *p) {
  offset = DecodeFixed32(p);
  size = DecodeFixed32(p + 4);
}

}  // namespace bulkload
}  // namespace tesk
