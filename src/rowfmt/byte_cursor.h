// The byte cursors of the document codecs: a bounded reader over a buffer
// and a counting writer that hands every byte to an output function.
// Numbers are little-endian.
#pragma once

#include <cstdint>
#include "platform/error_numbers.h"

namespace tesk {

// Results of the document and value code.
constexpr int kDocMalformed = kInvalid;  // malformed or truncated input
constexpr int kDocCutShort = 999;  // a buffer known to be cut short ran out

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t *data, uint32_t length, bool partial = false)
      : data_(data), end_(length), partial_(partial) {}

  // Copies n bytes; on a short buffer the position does not move.
  int Read(void *out, uint32_t n);
  // Reads n (0..8) bytes into the low end of a zeroed number.
  int ReadNumber(uint32_t n, uint64_t *out);
  int Peek(void *out, uint32_t n) const;
  // Points at the next n bytes and moves past them.
  int Take(uint32_t n, const uint8_t **out);
  int Skip(uint32_t n);

  // 22, or 999 when the buffer is known to be a prefix.
  int ShortError() const { return partial_ ? kDocCutShort : kDocMalformed; }
  bool AtEnd() const { return pos_ >= end_; }
  uint32_t Remaining() const { return pos_ < end_ ? end_ - pos_ : 0; }
  uint32_t position() const { return pos_; }
  uint32_t end() const { return end_; }
  const uint8_t *data() const { return data_; }
  const uint8_t *current() const { return data_ + pos_; }
  bool partial() const { return partial_; }
  // A reader over the next n bytes (fewer when the buffer ends first),
  // sharing this buffer and its positions.
  ByteReader Limit(uint32_t n) const {
    ByteReader sub = *this;
    if (n < Remaining()) sub.end_ = pos_ + n;
    return sub;
  }

 private:
  const uint8_t *data_ = nullptr;
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  bool partial_ = false;
};

using ByteOutputFunction = void (*)(void *user, const void *bytes,
                                    uint32_t length);

class ByteWriter {
 public:
  ByteWriter(ByteOutputFunction output, void *user)
      : output_(output), user_(user) {}

  void Write(const void *bytes, uint32_t n);
  // The low n (0..8) bytes of a number.
  void WriteNumber(uint64_t value, uint32_t n);
  void WriteByte(uint8_t value) { Write(&value, 1); }
  uint32_t getWriterOffset() const { return count_; }

 private:
  ByteOutputFunction output_;
  void *user_;
  uint32_t count_ = 0;
};

// A fixed output buffer: pointer, capacity and fill level.
struct BufWriter {
  uint8_t *p = nullptr;
  uint32_t len = 0;
  uint32_t i = 0;
};

// Appends to a BufWriter; the write must fit (a caller sizes the buffer).
void BufWriterOutput(void *bufWriter, const void *bytes, uint32_t length);
// Appends to a buffer sized exactly beforehand; `user` is a uint8_t** cursor.
void UnboundedOutput(void *cursor, const void *bytes, uint32_t length);

}  // namespace tesk
