/*
 * Reads and writes raw bytes and little-endian numbers. The reader checks the remaining length
 * before moving, so a failed call leaves the position unchanged. The writer passes bytes to an
 * output callback; the two callbacks here fill a bounded buffer or advance a bare pointer.
 */
#include "rowfmt/byte_cursor.h"

#include <cstring>

#include "platform/check.h"

namespace tesk {

int ByteReader::Read(void *out, uint32_t n) {
  if (n > Remaining()) return ShortError();
  if (n > 0) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return 0;
}

// Lowest byte first: bytes 34 12 with n = 2 give 0x1234, and n = 0 gives 0.
int ByteReader::ReadNumber(uint32_t n, uint64_t *out) {
  TESK_CHECK(n <= 8);
  if (n > Remaining()) return ShortError();
  uint64_t value = 0;
  for (uint32_t i = 0; i < n; ++i)
    value |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += n;
  *out = value;
  return 0;
}

int ByteReader::Peek(void *out, uint32_t n) const {
  if (n > Remaining()) return ShortError();
  if (n > 0) std::memcpy(out, data_ + pos_, n);
  return 0;
}

// Lends a pointer into the reader's data without copying; it is valid only as long as that data.
int ByteReader::Take(uint32_t n, const uint8_t **out) {
  if (n > Remaining()) return ShortError();
  *out = data_ + pos_;
  pos_ += n;
  return 0;
}

int ByteReader::Skip(uint32_t n) {
  if (n > Remaining()) return ShortError();
  pos_ += n;
  return 0;
}

void ByteWriter::Write(const void *bytes, uint32_t n) {
  if (n == 0) return;
  output_(user_, bytes, n);
  count_ += n;
}

// Bytes of the value above n are dropped: 0x1234 with n = 1 writes 34.
void ByteWriter::WriteNumber(uint64_t value, uint32_t n) {
  TESK_CHECK(n <= 8);
  uint8_t bytes[8];
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  Write(bytes, n);
}

void BufWriterOutput(void *user, const void *bytes, uint32_t len) {
  auto *bw = static_cast<BufWriter *>(user);
  TESK_CHECK(bw->i + len <= bw->len);
  std::memcpy(bw->p + bw->i, bytes, len);
  bw->i += len;
}

// Checks no limit; the caller must have sized the memory beforehand.
void UnboundedOutput(void *user, const void *bytes, uint32_t length) {
  auto **cursor = static_cast<uint8_t **>(user);
  std::memcpy(*cursor, bytes, length);
  *cursor += length;
}

}  // namespace tesk
