// A growable list of (pointer, length) pieces with room for eight pieces
// inside the object. When it owns its buffers, destruction frees them.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace tesk {

class InlineIovArray {
 public:
  explicit InlineIovArray(bool owns_buffers);
  ~InlineIovArray();
  InlineIovArray(const InlineIovArray &) = delete;
  InlineIovArray &operator=(const InlineIovArray &) = delete;

  // Allocates a buffer of `size` bytes and appends it; null when the heap
  // is exhausted (nothing is appended then).
  void *AddBuffer(size_t size);
  // Appends a piece; false when the piece list cannot grow.
  bool Append(void *base, size_t length);
  // Frees the memory of every piece; the list becomes empty.
  void FreeBuffers();
  // Zeroes every piece without freeing anything; the count stays.
  void ClearEntries();
  void ClearEntry(uint32_t index);

  const struct iovec *entries() const { return entries_; }
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  bool is_inline() const { return entries_ == inline_; }

  static constexpr uint32_t kInlinePieces = 8;

 private:
  struct iovec inline_[kInlinePieces] = {};
  struct iovec *entries_ = inline_;
  uint32_t capacity_ = kInlinePieces;
  uint32_t count_ = 0;
  bool owns_buffers_;
};

}  // namespace tesk
