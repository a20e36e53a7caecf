/*
 * Splits byte ranges along the file's 8 KiB pages and holds the page buffers of one piece.
 * PagesOfRange gives the entry count that PageVectorOver fills, and ScatterToPageVector walks the
 * same page borders when it copies data out. SliceIovecs works on plain byte positions and knows
 * no pages. ReadPieceBuffers remembers where its receive pages came from, so that Release hands
 * them back to the same place.
 */
#include "fs/data/read_vector.h"

#include <algorithm>
#include <cstring>

#include "fs/data/io_buffers.h"

namespace tesk {

int32_t PagesOfRange(uint64_t offset, uint64_t length) {
  if (length == 0) return 0;
  // Counts from the page of the first byte to that of the last: 400 bytes at 8000 end at 8399, so
  // pages 0 and 1 are touched.
  return static_cast<int32_t>(((offset + length - 1) >> 13) - (offset >> 13) + 1);
}

int32_t PageVectorOver(char *buffer, uint64_t offset, uint64_t length, iovec *vector) {
  const int32_t count = PagesOfRange(offset, length);
  uint64_t at = offset;
  uint64_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Only the first entry can start inside a page: 400 bytes at 8000 give entries of 192 and 208.
    const uint64_t take = std::min(kDataPageSize - (at & kReadPageMask), length - done);
    vector[i] = {buffer + done, take};
    done += take;
    at += take;
  }
  return count;
}

void ScatterToPageVector(const char *bytes, uint64_t offset, uint64_t length, iovec *vector,
                         int32_t count) {
  uint64_t at = offset;
  uint64_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t page = std::min(kDataPageSize - (at & kReadPageMask), length - done);
    const uint64_t take = std::min<uint64_t>(page, vector[i].iov_len);
    // Without source bytes the range reads as zeros.
    if (bytes != nullptr) {
      memcpy(vector[i].iov_base, bytes + done, take);
    } else {
      memset(vector[i].iov_base, 0, take);
    }
    vector[i].iov_len = take;
    // Advances by the page's share, not by what the entry took: a short entry loses its tail, and
    // later pages stay in their own entries. Entries past the range end with length 0.
    done += page;
    at += page;
  }
}

int32_t SliceIovecs(int32_t length, int32_t *used, iovec *out, int32_t outCapacity,
                    const iovec *source, int32_t sourceCount, int64_t skip) {
  int32_t written = 0;
  int64_t covered = 0;
  int64_t toSkip = skip;
  for (int32_t i = 0; i < sourceCount && covered < length && written < outCapacity; ++i) {
    const int64_t entryLength = static_cast<int64_t>(source[i].iov_len);
    // Equality also passes over empty entries, so none is written. Skipping 10000 bytes over
    // 8192-byte entries starts 1808 bytes into the second.
    if (toSkip >= entryLength) {
      toSkip -= entryLength;
      continue;
    }
    const int64_t take = std::min(entryLength - toSkip, length - covered);
    out[written++] = {static_cast<char *>(source[i].iov_base) + toSkip,
                      static_cast<size_t>(take)};
    covered += take;
    toSkip = 0;
  }
  *used = static_cast<int32_t>(covered);
  return written;
}

void ReadPieceBuffers::TakeReceivePages(int32_t count) {
  if (static_cast<int32_t>(receive.size()) >= count) return;
  // Growing gives back the decrypt pages too, so receive pages have to be taken before them.
  Release();
  receive.assign(count, iovec{nullptr, 0});
  // Pool pages all or nothing, else I/O buffers.
  receiveFromPool = ShmPagePool::Instance().AllocPages(receive.data(), count) == count;
  if (!receiveFromPool) AllocIoBuffers(receive.data(), count);
}

void ReadPieceBuffers::TakeDecryptPages(int32_t count) {
  if (static_cast<int32_t>(decrypt.size()) >= count) return;
  if (!decrypt.empty()) FreeIoBuffers(decrypt.data(), static_cast<int>(decrypt.size()));
  decrypt.assign(count, iovec{nullptr, 0});
  AllocIoBuffers(decrypt.data(), count);
}

iovec ReadPieceBuffers::Entry(const std::vector<iovec> &pages, size_t m, uint64_t bytes) {
  if (bytes <= kDataPageSize) return {pages[m].iov_base, bytes};
  // There is one wide buffer: a second wide entry would resize it and could move the first.
  wideFirst.resize(bytes);
  return {wideFirst.data(), bytes};
}

// The lists are emptied as they are freed, so a repeated call, such as the destructor's, frees
// nothing twice.
void ReadPieceBuffers::Release() {
  if (!receive.empty()) {
    if (receiveFromPool) {
      ShmPagePool::Instance().FreePages(receive.data(), static_cast<int>(receive.size()));
    } else {
      FreeIoBuffers(receive.data(), static_cast<int>(receive.size()));
    }
    receive.clear();
  }
  if (!decrypt.empty()) {
    FreeIoBuffers(decrypt.data(), static_cast<int>(decrypt.size()));
    decrypt.clear();
  }
  receiveFromPool = false;
}

}  // namespace tesk
