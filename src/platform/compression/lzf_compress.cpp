#include <algorithm>
#include <cstring>

#include "platform/compression/compression_type.h"
#include "platform/compression/lzf.h"
#include "platform/compression/xor_checksum.h"

namespace tesk {

namespace {

constexpr int kHashSlots = 8192;
constexpr uint32_t kWindow = 8192;
constexpr int kMaxLiteral = 32;
constexpr uint32_t kMaxMatch = 264;

uint32_t HashSlot(uint32_t v) { return ((v >> 11) - v) & (kHashSlots - 1); }

uint32_t Triple(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

// True when the three bytes at a and b are equal; reads four bytes at each.
inline bool SameTriple(const uint8_t *a, const uint8_t *b) {
  uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return ((x ^ y) & 0xffffff) == 0;
}

// Output written into a first piece and, once that is full, a second.
struct LzfOutput {
  uint8_t *op;
  uint8_t *end;           // end of the piece being written
  uint8_t *first;
  size_t firstLength;
  uint8_t *second;        // null when absent
  size_t secondLength;
  bool inSecond = false;

  // Moves to the second piece when it can take `required` more bytes.
  bool MoveOn(size_t required) {
    if (inSecond || second == nullptr || secondLength < required) return false;
    op = second;
    end = second + secondLength;
    inSecond = true;
    return true;
  }
  bool Room(size_t required) { return op != end || MoveOn(required); }
  bool SecondFree(size_t required) const {
    return !inSecond && second != nullptr && secondLength >= required;
  }
  size_t Written() const {
    return inSecond ? firstLength + static_cast<size_t>(op - second)
                    : static_cast<size_t>(op - first);
  }
};

// Keeps the first pieces that the capacity reaches, the last one cut to the
// capacity left. False when more than two would remain.
bool TrimPieces(const struct iovec *pieces, int count, size_t capacity,
                LzfOutput &out) {
  struct iovec kept[2];
  int used = 0;
  size_t remaining = capacity;
  for (int i = 0; i < count && i < 3 && remaining > 0; ++i) {
    size_t length = static_cast<uint32_t>(pieces[i].iov_len);
    if (length == 0 && i > 0) break;  // an empty later piece is no piece
    if (used == 2) return false;
    length = std::min(length, remaining);
    kept[used++] = {pieces[i].iov_base, length};
    remaining -= length;
  }
  out.first = static_cast<uint8_t *>(kept[0].iov_base);
  out.firstLength = used > 0 ? kept[0].iov_len : 0;
  out.second = used > 1 ? static_cast<uint8_t *>(kept[1].iov_base) : nullptr;
  out.secondLength = used > 1 ? kept[1].iov_len : 0;
  out.op = out.first;
  out.end = out.first + out.firstLength;
  return true;
}

// Index of the first difference of a and b from index `from` on, or
// `limit` when there is none before it.
uint32_t FirstDifference(const uint8_t *a, const uint8_t *b, uint32_t from,
                         uint32_t limit) {
  uint32_t k = from;
  while (k + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) return k + (__builtin_ctzll(x ^ y) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// Length of the match of a and b, whose first three bytes are equal. When
// the limit is above 16, bytes 3 to 18 are compared before the limit is
// looked at, so near the end of the input (where the limit is the room left
// less 2) the match may run up to 2 bytes past the limit, never past the
// input. The streams are then those of the format's own compressor.
uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t maxlen) {
  uint32_t k = 3;
  if (maxlen > 16) {
    k = FirstDifference(a, b, 3, 19);
    if (k < 19) return k;
  }
  return FirstDifference(a, b, k, std::max(k, maxlen));
}

}  // namespace

int LZF::Compress(const uint8_t *in, int length, const struct iovec *pieces,
                  int count, uint16_t *compressedLength, uint32_t *checksum,
                  CompressionWorkArea *area) const {
  const uint32_t n = static_cast<uint32_t>(length);
  LzfOutput out{};
  if (length <= 0 || count < 1) return kCompressNoGain;
  // More than two pieces left is output that does not fit: stored as it is.
  if (!TrimPieces(pieces, count, CompressedCapacity(length), out))
    return kCompressNoGain;
  if (out.firstLength == 0) return kCompressNoGain;

  uint16_t *table = reinterpret_cast<uint16_t *>(area->bytes);
  std::memset(table, 0, kHashSlots * sizeof(uint16_t));

  uint32_t ip = 0;
  int lit = 0;
  uint8_t *control = out.op++;  // control byte of the open literal run

  if (n > 2) {
    uint32_t v = static_cast<uint32_t>(in[0]) << 8 | in[1];
    while (ip < n - 2) {
      v = ((v << 8) | in[ip + 2]) & 0xffffff;
      uint16_t &entry = table[HashSlot(v)];
      const uint32_t ref = entry;
      entry = static_cast<uint16_t>(ip);
      const uint32_t off = ip - ref - 1;
      if (ref < ip && off < kWindow && ip + 4 < n && SameTriple(in + ref, in + ip)) {
        uint8_t *p = lit ? out.op : control;
        const bool inPlace = p + 4 < out.end;
        if (!inPlace && !out.SecondFree(4)) return kCompressNoGain;
        if (lit) *control = static_cast<uint8_t>(lit - 1);

        const uint32_t maxlen = std::min(n - ip - 2, kMaxMatch);
        const uint32_t m = MatchLength(in + ip, in + ref, maxlen);
        const uint32_t l = m - 2;
        uint8_t token[3];
        int tokenLength = 0;
        if (l < 7) {
          token[tokenLength++] = static_cast<uint8_t>((off >> 8) + (l << 5));
        } else {
          token[tokenLength++] = static_cast<uint8_t>((off >> 8) + 224);
          token[tokenLength++] = static_cast<uint8_t>(l - 7);
        }
        token[tokenLength++] = static_cast<uint8_t>(off);

        out.op = p;
        if (inPlace) {
          for (int i = 0; i < tokenLength; ++i) out.op[i] = token[i];
          out.op += tokenLength;
        } else {
          for (int i = 0; i < tokenLength; ++i) {
            if (!out.Room(1)) return kCompressNoGain;
            *out.op++ = token[i];
          }
        }
        // The next run's control byte is reserved before the loop may end:
        // the tail writes its literals behind it, or drops it when none come.
        lit = 0;
        if (!out.Room(1)) return kCompressNoGain;
        control = out.op++;

        ip += m;
        if (ip >= n - 2) break;
        v = Triple(in + ip - 1);
        table[HashSlot(v)] = static_cast<uint16_t>(ip - 1);
        v &= 0xffff;
      } else {
        if (!out.Room(1)) return kCompressNoGain;
        *out.op++ = in[ip++];
        if (++lit == kMaxLiteral) {
          *control = kMaxLiteral - 1;
          lit = 0;
          if (!out.Room(1)) return kCompressNoGain;
          control = out.op++;
        }
      }
    }
  }

  if (out.op + 3 > out.end && !out.SecondFree(3)) return kCompressNoGain;
  while (ip < n) {
    if (!out.Room(1)) return kCompressNoGain;
    *out.op++ = in[ip++];
    if (++lit == kMaxLiteral) {
      *control = kMaxLiteral - 1;
      lit = 0;
      if (!out.Room(1)) return kCompressNoGain;
      control = out.op++;
    }
  }
  if (lit) {
    *control = static_cast<uint8_t>(lit - 1);
  } else {
    out.op = control;  // no literal followed: drop the reserved byte
  }

  const size_t total = out.Written();
  if (checksum != nullptr) {
    const size_t inFirst = std::min(total, out.firstLength);
    uint32_t sum = ComputeXorChecksum(out.first, 0, inFirst);
    if (total > inFirst)
      sum ^= ComputeXorChecksum(out.second - inFirst, inFirst, total - inFirst);
    *checksum = sum;
  }
  if (compressedLength != nullptr)
    *compressedLength = static_cast<uint16_t>(total);
  return 0;
}

}  // namespace tesk
