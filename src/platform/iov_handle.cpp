/*
 * Presents a list of pieces as one byte range through a cursor kept as an absolute position, a
 * piece index and an offset inside that piece. Copies, slices and seeks all move it by looping
 * over Step until their byte count is used up. A transfer whose offset equals the current position
 * skips the seek, so sequential access does not walk the list again. Allocate builds a list the
 * handle owns, while a list given to the constructor is borrowed and left alone by Free.
 */
#include "platform/iov_handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/check.h"
#include "platform/error_numbers.h"

namespace tesk {

IovHandle::IovHandle(struct iovec *pieces, uint32_t count) : iov_(pieces), niov_(count) {
  // Summed in 64 bits so that pieces adding up to 4 GiB or more fail the check instead of wrapping
  // to a small total.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += pieces[i].iov_len;
  TESK_CHECK(total <= UINT32_MAX);
  totalLen_ = static_cast<uint32_t>(total);
}

IovHandle::~IovHandle() { Free(); }

int IovHandle::Allocate(uint32_t size) {
  Free();
  // Rounds up without adding to size, which could wrap: 20000 bytes give 2 full pages and a
  // remainder, so 3 pages of 8192, 8192 and 3616 bytes.
  const uint32_t pages = size / kPageSize + (size % kPageSize != 0 ? 1 : 0);
  // Size 0 still asks for one entry, since calloc may return null for zero entries and that would
  // read as exhausted memory.
  auto *list =
      static_cast<struct iovec *>(std::calloc(pages == 0 ? 1 : pages, sizeof(struct iovec)));
  if (list == nullptr) return kNoMemory;
  for (uint32_t i = 0; i < pages; ++i) {
    const uint32_t length = std::min(kPageSize, size - i * kPageSize);
    list[i].iov_base = std::malloc(length);
    list[i].iov_len = length;
    if (list[i].iov_base == nullptr) {
      // The members are not set yet, so undoing the earlier pages and the list is enough.
      for (uint32_t j = 0; j < i; ++j) std::free(list[j].iov_base);
      std::free(list);
      return kNoMemory;
    }
  }
  iov_ = list;
  niov_ = pages;
  totalLen_ = size;
  owns_ = true;
  pos_ = curIdx_ = curOff_ = 0;
  return 0;
}

void IovHandle::Free() {
  if (!owns_) return;
  for (uint32_t i = 0; i < niov_; ++i) std::free(iov_[i].iov_base);
  std::free(iov_);
  iov_ = nullptr;
  niov_ = totalLen_ = 0;
  pos_ = curIdx_ = curOff_ = 0;
  owns_ = false;
}

uint32_t IovHandle::Step(uint32_t k, char **start) {
  TESK_CHECK(curIdx_ < niov_);
  const struct iovec &piece = iov_[curIdx_];
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(k, piece.iov_len - curOff_));
  *start = static_cast<char *>(piece.iov_base) + curOff_;
  pos_ += take;
  curOff_ += take;
  // Also true for an empty piece, which yields a step of 0 but still moves the index on; without
  // that the callers' loops would never end.
  if (curOff_ == piece.iov_len) {
    ++curIdx_;
    curOff_ = 0;
  }
  return take;
}

void IovHandle::SeekTo(uint32_t offset) {
  pos_ = curIdx_ = curOff_ = 0;
  char *ignored;
  for (uint32_t left = offset; left > 0;) left -= Step(left, &ignored);
}

void IovHandle::Seek(uint32_t offset) {
  TESK_CHECK(offset < totalLen_);
  SeekTo(offset);
}

void IovHandle::CopyIn(const void *source, uint32_t byteCount, uint32_t offset) {
  TESK_CHECK_TEXT(uint64_t{offset} + byteCount <= totalLen_, "offset + byteCount <= totalLen_");
  if (offset != pos_) SeekTo(offset);
  const char *in = static_cast<const char *>(source);
  while (byteCount > 0) {
    char *start;
    const uint32_t n = Step(byteCount, &start);
    if (n > 0) std::memcpy(start, in, n);
    in += n;
    byteCount -= n;
  }
}

void IovHandle::CopyOut(void *destination, uint32_t byteCount, uint32_t offset) {
  TESK_CHECK_TEXT(uint64_t{offset} + byteCount <= totalLen_, "offset + byteCount <= totalLen_");
  if (offset != pos_) SeekTo(offset);
  char *out = static_cast<char *>(destination);
  while (byteCount > 0) {
    char *start;
    const uint32_t n = Step(byteCount, &start);
    if (n > 0) std::memcpy(out, start, n);  // an empty piece may have no base
    out += n;
    byteCount -= n;
  }
}

uint32_t IovHandle::CopyOutToIov(const struct iovec *destination, uint32_t destinationCount,
                                 uint32_t offset, uint32_t byteCount) {
  TESK_CHECK_TEXT(uint64_t{offset} + byteCount <= totalLen_, "offset + byteCount <= totalLen_");
  if (offset != pos_) SeekTo(offset);
  uint32_t copied = 0;
  for (uint32_t d = 0; d < destinationCount && copied < byteCount && curIdx_ < niov_; ++d) {
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(byteCount - copied, destination[d].iov_len));
    char *out = static_cast<char *>(destination[d].iov_base);
    uint32_t filled = 0;
    while (filled < want && curIdx_ < niov_) {
      char *start;
      const uint32_t n = Step(want - filled, &start);
      if (n > 0) std::memcpy(out + filled, start, n);
      filled += n;
    }
    copied += filled;
    // A destination piece may stay short only when the request is complete: 250 bytes into pieces
    // of 100 and 300 fill 100, then 150.
    if (filled < destination[d].iov_len) TESK_CHECK(copied == byteCount);
  }
  return copied;
}

int IovHandle::GetIovSlice(uint32_t offset, uint32_t byteCount, struct iovec *out,
                           uint32_t capacity, uint32_t *outCount) {
  TESK_CHECK_TEXT(uint64_t{offset} + byteCount <= totalLen_, "offset + byteCount <= totalLen_");
  if (offset != pos_) SeekTo(offset);
  *outCount = 0;
  while (byteCount > 0) {
    TESK_CHECK(curIdx_ < niov_);
    // Tested before the step and only for a piece with bytes left, so empty pieces use up no slot.
    if (iov_[curIdx_].iov_len > curOff_ && *outCount == capacity) return kTooBig;
    char *start;
    const uint32_t n = Step(byteCount, &start);
    if (n == 0) continue;
    out[*outCount].iov_base = start;
    out[*outCount].iov_len = n;
    ++*outCount;
    byteCount -= n;
  }
  return 0;
}

}  // namespace tesk
