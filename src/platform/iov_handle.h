// A read/write cursor over a fixed list of (pointer, length) pieces that
// presents them as one byte range. The cursor stays where the last operation
// ended, so copies of adjacent ranges need no seek.
#pragma once

#include <sys/uio.h>

#include <cstdint>

namespace tesk {

class IovHandle {
 public:
  IovHandle() = default;
  // Pieces given by the caller, not owned.
  IovHandle(struct iovec *pieces, uint32_t count);
  ~IovHandle();
  IovHandle(const IovHandle &) = delete;
  IovHandle &operator=(const IovHandle &) = delete;

  // Owns ceil(size / 8192) new pages of 8192 bytes, the last one holding
  // the rest; cursor at 0. Returns 0, or 12 when memory runs out.
  int Allocate(uint32_t size);
  // Frees the pages and the piece list when the handle owns them.
  void Free();

  // Requires offset < total length.
  void Seek(uint32_t offset);
  // Require offset + byteCount <= total length.
  void CopyIn(const void *source, uint32_t byteCount, uint32_t offset);
  void CopyOut(void *destination, uint32_t byteCount, uint32_t offset);
  // Fills each destination piece from its start; returns the bytes copied.
  uint32_t CopyOutToIov(const struct iovec *destination, uint32_t destinationCount,
                        uint32_t offset, uint32_t byteCount);
  // Describes [offset, offset + byteCount) as pieces pointing into the
  // handle's memory. Returns 0, or 7 when `capacity` pieces do not suffice.
  int GetIovSlice(uint32_t offset, uint32_t byteCount, struct iovec *out, uint32_t capacity,
                  uint32_t *outCount);

  uint32_t total_length() const { return totalLen_; }
  uint32_t piece_count() const { return niov_; }
  const struct iovec *pieces() const { return iov_; }
  uint32_t position() const { return pos_; }
  uint32_t current_index() const { return curIdx_; }
  uint32_t offset_in_piece() const { return curOff_; }

  static constexpr uint32_t kPageSize = 8192;

 private:
  void SeekTo(uint32_t offset);
  // Moves the cursor over up to `k` bytes of the current piece; returns the
  // step length and the step's start.
  uint32_t Step(uint32_t k, char **start);

  struct iovec *iov_ = nullptr;
  uint32_t niov_ = 0;
  uint32_t totalLen_ = 0;
  bool owns_ = false;
  uint32_t pos_ = 0;
  uint32_t curIdx_ = 0;
  uint32_t curOff_ = 0;
};

}  // namespace tesk
