// An append-only byte stream kept as a list of fixed-size chunks: bytes are
// written once and handed out as an iovec list, never copied into one
// buffer. Every chunk but the last is full. The first 32 entries of the list
// lie inside the writer; a longer list moves to the heap, doubling.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace tesk {
namespace bulkload {

class VecWriter {
 public:
  static constexpr uint32_t kInlineChunks = 32;

  explicit VecWriter(uint64_t chunkSize = 8192);
  ~VecWriter();
  VecWriter(const VecWriter &) = delete;
  VecWriter &operator=(const VecWriter &) = delete;

  void Append(const void *bytes, size_t n);
  uint64_t CurrentOffset() const {
    return last_ < 0 ? 0 : static_cast<uint64_t>(last_) * chunkSize_ + chunks_[last_].iov_len;
  }
  uint32_t ChunkCount() const { return static_cast<uint32_t>(last_ + 1); }
  // The chunk list: ChunkCount() entries, each with its used length.
  const iovec *Chunks() const { return chunks_; }
  // Copies every chunk in order to `destination`; the chunk count.
  uint32_t CopyOut(void *destination) const;
  // Copies `n` bytes from stream offset `at` to `destination`.
  void CopyRange(uint64_t at, size_t n, void *destination) const;
  // Frees every chunk and a heap list and starts empty with `chunkSize`
  // (0: keep it).
  void Reset(uint64_t chunkSize = 0);
  uint64_t chunk_size() const { return chunkSize_; }

 private:
  uint64_t chunkSize_;
  iovec inline_[kInlineChunks];
  iovec *chunks_ = inline_;  // iov_len is the used length
  uint32_t capacity_ = kInlineChunks;
  int64_t last_ = -1;  // index of the last chunk in use
};

}  // namespace bulkload
}  // namespace tesk
