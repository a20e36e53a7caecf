/*
 * Keeps a growing list of iovec entries, starting in storage inside the object and moving to the
 * heap when that fills. With owns_buffers_ set, the destructor also frees the memory the entries
 * point to.
 */
#include "platform/inline_iov_array.h"

#include <cstdlib>
#include <cstring>

#include "platform/check.h"

namespace tesk {

InlineIovArray::InlineIovArray(bool owns_buffers) : owns_buffers_(owns_buffers) {}

InlineIovArray::~InlineIovArray() {
  if (owns_buffers_) {
    FreeBuffers();
  } else {
    ClearEntries();
  }
  if (entries_ != inline_) std::free(entries_);
}

void *InlineIovArray::AddBuffer(size_t size) {
  // malloc(0) may return null, which would look like a failure; the entry still records length 0.
  void *buffer = std::malloc(size == 0 ? 1 : size);
  if (buffer == nullptr) return nullptr;
  if (!Append(buffer, size)) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

// In an owning array the base must come from malloc, as it is later passed to free. On failure the
// list is unchanged and the buffer stays the caller's.
bool InlineIovArray::Append(void *base, size_t length) {
  if (count_ == capacity_) {
    const uint32_t grown = capacity_ + kInlinePieces;
    auto *list = static_cast<struct iovec *>(std::malloc(grown * sizeof(struct iovec)));
    if (list == nullptr) return false;
    std::memcpy(list, entries_, count_ * sizeof(struct iovec));
    if (entries_ != inline_) std::free(entries_);
    entries_ = list;
    capacity_ = grown;
  }
  entries_[count_].iov_base = base;
  entries_[count_].iov_len = length;
  ++count_;
  return true;
}

// Frees whatever owns_buffers_ says, and keeps a grown list for reuse.
void InlineIovArray::FreeBuffers() {
  for (uint32_t i = 0; i < count_; ++i) {
    std::free(entries_[i].iov_base);
    entries_[i] = {nullptr, 0};
  }
  count_ = 0;
}

// Leaves count_ as it is: the entries stay, empty.
void InlineIovArray::ClearEntries() {
  for (uint32_t i = 0; i < count_; ++i) entries_[i] = {nullptr, 0};
}

// The buffer is not freed. FreeBuffers later passes over the entry, since free(nullptr) does
// nothing, so a caller can take a buffer out of an owning array this way.
void InlineIovArray::ClearEntry(uint32_t index) {
  TESK_CHECK(index < count_);
  entries_[index] = {nullptr, 0};
}

}  // namespace tesk
