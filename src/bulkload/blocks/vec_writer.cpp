/*
 * Grows a byte stream one allocated chunk at a time and frees it as a whole. CurrentOffset and
 * CopyRange rely on Append filling a chunk before it opens the next, so that a stream offset
 * divides straight into chunk index and position. The list may be the inline array, which is why
 * growth and Reset compare it with inline_ before freeing.
 */
#include "bulkload/blocks/vec_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tesk {
namespace bulkload {

namespace {

void *AllocateOrAbort(size_t bytes) {
  void *memory = std::malloc(bytes);
  if (memory == nullptr) std::abort();
  return memory;
}

}  // namespace

VecWriter::VecWriter(uint64_t chunkSize) : chunkSize_(chunkSize) {}

VecWriter::~VecWriter() { Reset(); }

void VecWriter::Append(const void *bytes, size_t n) {
  const char *from = static_cast<const char *>(bytes);
  while (n > 0) {
    // A chunk is opened only when bytes are waiting, so the last one is never empty. With
    // 8192-byte chunks, 20000 bytes become 8192, 8192 and 3616.
    if (last_ < 0 || chunks_[last_].iov_len == chunkSize_) {
      if (static_cast<uint64_t>(++last_) == capacity_) {
        auto *grown = static_cast<iovec *>(AllocateOrAbort(2 * capacity_ * sizeof(iovec)));
        std::memcpy(grown, chunks_, capacity_ * sizeof(iovec));
        if (chunks_ != inline_) std::free(chunks_);
        chunks_ = grown;
        capacity_ *= 2;
      }
      chunks_[last_] = iovec{AllocateOrAbort(chunkSize_), 0};
    }
    iovec &current = chunks_[last_];
    const size_t take = std::min<size_t>(n, chunkSize_ - current.iov_len);
    std::memcpy(static_cast<char *>(current.iov_base) + current.iov_len, from, take);
    current.iov_len += take;
    from += take;
    n -= take;
  }
}

uint32_t VecWriter::CopyOut(void *destination) const {
  char *to = static_cast<char *>(destination);
  for (int64_t i = 0; i <= last_; ++i) {
    std::memcpy(to, chunks_[i].iov_base, chunks_[i].iov_len);
    to += chunks_[i].iov_len;
  }
  return ChunkCount();
}

void VecWriter::CopyRange(uint64_t at, size_t n, void *destination) const {
  char *to = static_cast<char *>(destination);
  // Offset 10000 with 8192-byte chunks is byte 1808 of chunk 1; the chunks after it are read from
  // 0.
  auto index = static_cast<int64_t>(at / chunkSize_);
  uint64_t within = at % chunkSize_;
  while (n > 0 && index <= last_) {
    const size_t take = std::min<size_t>(n, chunks_[index].iov_len - within);
    std::memcpy(to, static_cast<const char *>(chunks_[index].iov_base) + within, take);
    to += take;
    n -= take;
    ++index;
    within = 0;
  }
}

void VecWriter::Reset(uint64_t chunkSize) {
  for (int64_t i = 0; i <= last_; ++i) std::free(chunks_[i].iov_base);
  if (chunks_ != inline_) std::free(chunks_);
  chunks_ = inline_;
  capacity_ = kInlineChunks;
  last_ = -1;
  // The size changes only while no chunk exists, because offsets are computed from it.
  if (chunkSize != 0) chunkSize_ = chunkSize;
}

}  // namespace bulkload
}  // namespace tesk
