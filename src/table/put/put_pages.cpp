/*
 * Appends bytes to equally sized heap pages and gives stretches of them back as pointers into the
 * pages, which stay good until Clear or Reserve drops the pages.
 */
#include "table/put/put_pages.h"

#include <algorithm>
#include <cstring>

#include "table/rpc/row_checksum.h"

namespace tesk {

// 8 GiB would need 1048576 pages of 8192 bytes, one over the limit, so the page doubles to 16384
// bytes.
uint64_t PutPages::PageSizeFor(uint64_t bytes) {
  uint64_t page = kFirstPageSize;
  while ((bytes + page - 1) / page > kMaxPages) page *= 2;
  return page;
}

void PutPages::Reserve(uint64_t bytes) {
  Clear();
  pageSize_ = PageSizeFor(bytes);
  const uint64_t count = (bytes + pageSize_ - 1) / pageSize_;
  pages_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) AddPage();
}

void PutPages::AddPage() { pages_.emplace_back(new uint8_t[pageSize_]); }

void PutPages::Add(const void *data, uint64_t length) {
  const auto *from = static_cast<const uint8_t *>(data);
  while (length > 0) {
    const uint64_t page = written_ / pageSize_;
    const uint64_t offset = written_ % pageSize_;
    if (page >= pages_.size()) AddPage();
    const uint64_t room = std::min(length, pageSize_ - offset);
    std::memcpy(pages_[page].get() + offset, from, room);
    from += room;
    length -= room;
    written_ += room;
  }
}

void PutPages::Clear() {
  pages_.clear();
  pageSize_ = kFirstPageSize;
  written_ = 0;
}

// An end past the written bytes is cut back to them. With 8192-byte pages, [8000, 9000) gives the
// last 192 bytes of page 0 and the first 808 of page 1.
std::vector<iovec> PutPages::Slice(uint64_t start, uint64_t end) const {
  std::vector<iovec> out;
  end = std::min(end, written_);
  while (start < end) {
    const uint64_t offset = start % pageSize_;
    const uint64_t length = std::min(end - start, pageSize_ - offset);
    out.push_back(iovec{pages_[start / pageSize_].get() + offset, static_cast<size_t>(length)});
    start += length;
  }
  return out;
}

uint32_t PutPages::Checksum(uint64_t start, uint64_t end) const {
  RowChecksum sum;
  for (const iovec &piece : Slice(start, end)) sum.Add(piece.iov_base, piece.iov_len);
  return sum.Value();
}

}  // namespace tesk
