// An append-only byte stream kept as a list of fixed-size chunks: bytes are
// written once and handed out as an iovec list, never copied into one
// buffer. Every chunk but the last is full.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesk {
namespace bulkload {

class VecWriter {
 public:
  explicit VecWriter(uint64_t chunkSize = 8192);
  ~VecWriter();
  VecWriter(const VecWriter &) = delete;
  VecWriter &operator=(const VecWriter &) = delete;

  void Append(const void *bytes, size_t n);
  uint64_t CurrentOffset() const { return offset_; }
  uint32_t ChunkCount() const { return static_cast<uint32_t>(chunks_.size()); }
  const std::vector<iovec> &Chunks() const { return chunks_; }
  // Copies every chunk in order to `destination`; the chunk count.
  uint32_t CopyOut(void *destination) const;
  // Copies `n` bytes from stream offset `at` to `destination`.
  void CopyRange(uint64_t at, size_t n, void *destination) const;
  // Frees every chunk and starts empty with `chunkSize` (0: keep it).
  void Reset(uint64_t chunkSize = 0);
  uint64_t chunk_size() const { return chunkSize_; }

 private:
  uint64_t chunkSize_;
  uint64_t offset_ = 0;
  std::vector<iovec> chunks_;  // iov_len is the used length
};

}  // namespace bulkload
}  // namespace tesk
