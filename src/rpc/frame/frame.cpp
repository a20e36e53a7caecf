/*
 * Turns a frame prefix into bytes and back, one byte at a time, so neither host byte order nor
 * alignment matters. The layout picks the offsets, and parsing fills the same struct that writing
 * takes. The length methods subtract unsigned values without checks, so they hold only for a
 * non-empty prefix whose lengths passed the parse.
 */
#include "rpc/frame/frame.h"

namespace tesk {

namespace {

uint32_t ReadBig32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t ReadBig16(const uint8_t *p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t ReadLittle24(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
void WriteBig32(uint32_t v, uint8_t *p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void WriteBig16(uint32_t v, uint8_t *p) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void WriteLittle24(uint32_t v, uint8_t *p) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

}  // namespace

size_t PrefixSize(FrameLayout layout) {
  return layout == FrameLayout::kSecure ? kSecurePrefixSize : kPlainPrefixSize;
}

uint32_t FixedLengthAfterTotal(FrameLayout layout) {
  return uint32_t(PrefixSize(layout)) - 4;
}

uint8_t ComputeXorByte(const void *bytes, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  uint8_t x = 0;
  for (size_t i = 0; i < length; ++i) x ^= p[i];
  return x;
}

uint32_t FramePrefix::RestLength(FrameLayout layout) const {
  return total_length - FixedLengthAfterTotal(layout);
}

// With a plain total of 130, header 20 and message 100, the rest is 130 - 7 = 123 and the data 123
// - 0 - 20 - 100 = 3 bytes.
uint32_t FramePrefix::DataLength(FrameLayout layout) const {
  return RestLength(layout) - ticket_length - header_length - message_length;
}

void WriteFramePrefix(FrameLayout layout, const FramePrefix &prefix, uint8_t *out) {
  WriteBig32(prefix.total_length, out);
  if (layout == FrameLayout::kSecure) {
    out[4] = prefix.secure_call ? kSecureCallFlag : 0;
    WriteLittle24(prefix.ticket_length, out + 5);
    WriteBig16(prefix.header_length, out + 8);
    WriteLittle24(prefix.message_length, out + 10);
    out[13] = prefix.header_check;
    out[14] = prefix.message_check;
  } else {
    WriteBig16(prefix.header_length, out + 4);
    WriteLittle24(prefix.message_length, out + 6);
    out[9] = prefix.header_check;
    out[10] = prefix.message_check;
  }
}

FrameError ParseFramePrefix(FrameLayout layout, const uint8_t *bytes,
                            FramePrefix *prefix) {
  *prefix = FramePrefix();
  prefix->total_length = ReadBig32(bytes);
  // Taken before the range check, which would refuse 0; the other fields stay zero.
  if (prefix->total_length == 0) return FrameError::kNone;
  // One unsigned comparison covers both ends: a total of 5 wraps to 4294967289 and is refused like
  // one above the maximum.
  if (prefix->total_length - kMinFrameTotalLength >
      kMaxFrameTotalLength - kMinFrameTotalLength) {
    return FrameError::kTotalLengthBad;
  }
  const uint8_t *lengths = bytes + 4;
  if (layout == FrameLayout::kSecure) {
    prefix->secure_call = (bytes[4] & kSecureCallFlag) != 0;
    // Sent in three bytes; a receiver reads the low two (tickets are
    // shorter than 65536 bytes).
    prefix->ticket_length = uint32_t(bytes[5]) | (uint32_t(bytes[6]) << 8);
    // From here both layouts have the same order, so one pointer serves: offset 4 in plain, 8 in
    // secure.
    lengths = bytes + 8;
  }
  prefix->header_length = ReadBig16(lengths);
  // The upper bound also lets the decoder open a header into a fixed array of 512 bytes.
  if (prefix->header_length < kMinFrameHeaderLength ||
      prefix->header_length > kMaxFrameHeaderLength) {
    return FrameError::kHeaderLengthBad;
  }
  prefix->message_length = ReadLittle24(lengths + 2);
  prefix->header_check = lengths[5];
  prefix->message_check = lengths[6];
  uint64_t needed = uint64_t(prefix->ticket_length) + prefix->header_length +
                    prefix->message_length + FixedLengthAfterTotal(layout);
  // A larger total is no error: the surplus is the bulk data.
  if (prefix->total_length < needed) return FrameError::kLengthsAllWrong;
  return FrameError::kNone;
}

}  // namespace tesk
