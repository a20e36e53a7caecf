#include "bulkload/blocks/vec_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tesk {
namespace bulkload {

VecWriter::VecWriter(uint64_t chunkSize) : chunkSize_(chunkSize) { chunks_.reserve(32); }

VecWriter::~VecWriter() { Reset(); }

void VecWriter::Append(const void *bytes, size_t n) {
  const char *from = static_cast<const char *>(bytes);
  while (n > 0) {
    if (chunks_.empty() || chunks_.back().iov_len == chunkSize_) {
      void *chunk = std::malloc(chunkSize_);
      if (chunk == nullptr) std::abort();
      chunks_.push_back(iovec{chunk, 0});
    }
    iovec &last = chunks_.back();
    const size_t take = std::min<size_t>(n, chunkSize_ - last.iov_len);
    std::memcpy(static_cast<char *>(last.iov_base) + last.iov_len, from, take);
    last.iov_len += take;
    offset_ += take;
    from += take;
    n -= take;
  }
}

uint32_t VecWriter::CopyOut(void *destination) const {
  char *to = static_cast<char *>(destination);
  for (const iovec &chunk : chunks_) {
    std::memcpy(to, chunk.iov_base, chunk.iov_len);
    to += chunk.iov_len;
  }
  return ChunkCount();
}

void VecWriter::CopyRange(uint64_t at, size_t n, void *destination) const {
  char *to = static_cast<char *>(destination);
  size_t index = static_cast<size_t>(at / chunkSize_);
  uint64_t within = at % chunkSize_;
  while (n > 0 && index < chunks_.size()) {
    const size_t take = std::min<size_t>(n, chunks_[index].iov_len - within);
    std::memcpy(to, static_cast<const char *>(chunks_[index].iov_base) + within, take);
    to += take;
    n -= take;
    ++index;
    within = 0;
  }
}

void VecWriter::Reset(uint64_t chunkSize) {
  for (iovec &chunk : chunks_) std::free(chunk.iov_base);
  chunks_.clear();
  offset_ = 0;
  if (chunkSize != 0) chunkSize_ = chunkSize;
}

}  // namespace bulkload
}  // namespace tesk
