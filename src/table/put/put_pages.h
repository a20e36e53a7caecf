// The encoded rows of one put buffer: a list of heap pages written front to
// back. A request's data is a slice of the pages, so rows resent after a
// partial failure are never copied again.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tesk {

class PutPages {
 public:
  static constexpr uint64_t kFirstPageSize = 8192;
  static constexpr uint64_t kMaxPages = 0xFFFFF;

  // The page size that keeps `bytes` within kMaxPages pages.
  static uint64_t PageSizeFor(uint64_t bytes);

  // Drops every page and starts again with room for `bytes`.
  void Reserve(uint64_t bytes);
  // Appends at the write position; a page is added when the room runs out.
  void Add(const void *data, uint64_t length);
  void Clear();

  uint64_t written() const { return written_; }
  uint64_t pageSize() const { return pageSize_; }
  size_t pageCount() const { return pages_.size(); }
  // The bytes [start, end) as pieces of the pages.
  std::vector<iovec> Slice(uint64_t start, uint64_t end) const;
  // The row checksum of the bytes [start, end), counted from `start`.
  uint32_t Checksum(uint64_t start, uint64_t end) const;

 private:
  void AddPage();

  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  uint64_t pageSize_ = kFirstPageSize;
  uint64_t written_ = 0;
};

}  // namespace tesk
