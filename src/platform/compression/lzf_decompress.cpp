/*
 * Decodes an LZF token stream, held in one or two pieces, into one output buffer. Decompress sets
 * up the reader and loops over DecodeToken, which either copies literals from the input or repeats
 * earlier output through CopyBack. A token that might straddle the two pieces goes through the
 * piece-aware reader; otherwise plain pointer reads are used. The loop ends when the input runs
 * out or the next token would pass the output bound, and the number of bytes written then decides
 * the result.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/compression/compression_type.h"
#include "platform/compression/lzf.h"

namespace tesk {

namespace {

// Longest token: a control byte and 32 literals.
constexpr ptrdiff_t kLongestToken = 33;

// The compressed stream, read from a first piece and then a second.
struct LzfInput {
  const uint8_t *ip;
  const uint8_t *end;
  const uint8_t *next;  // null when there is no second piece
  size_t nextLength;

  size_t Available() const {
    return static_cast<size_t>(end - ip) + (next ? nextLength : 0);
  }
  // One switch is enough to reach a byte: Decompress sets next only for a second piece that is not
  // empty.
  void SwitchIfDone() {
    if (ip == end && next != nullptr) {
      ip = next;
      end = next + nextLength;
      next = nullptr;
    }
  }
  // Makes no length check, so callers first make sure that a byte is left.
  uint8_t Read() {
    SwitchIfDone();
    return *ip++;
  }
  void Copy(uint8_t *to, size_t count) {
    while (count > 0) {
      SwitchIfDone();
      size_t here = std::min(count, static_cast<size_t>(end - ip));
      std::memcpy(to, ip, here);
      to += here;
      ip += here;
      count -= here;
    }
  }
};

// Forward copy from `distance` bytes back; a short distance repeats bytes.
inline void CopyBack(uint8_t *op, size_t distance, size_t count,
                     const uint8_t *limit) {
  const uint8_t *src = op - distance;
  // Eight-byte steps can write up to 7 bytes past count, hence the spare 8 below limit. With a
  // distance under 8 a step would load bytes it has yet to write.
  if (distance >= 8 && op + count + 8 <= limit) {
    for (size_t k = 0; k < count; k += 8) std::memcpy(op + k, src + k, 8);
    return;
  }
  for (size_t k = 0; k < count; ++k) op[k] = src[k];
}

// Stop means the token would not fit: none of it is written and the output so far is kept.
enum class Step { Continue, Stop, Corrupt };

// Decodes one token. `fast` promises the whole token lies in the current
// piece or that there is no further piece.
template <bool kFast>
Step DecodeToken(LzfInput &in, uint8_t *out, uint8_t *&op,
                 const uint8_t *bound) {
  const uint8_t c = kFast ? *in.ip++ : in.Read();
  if (c < 32) {
    const size_t count = c + 1u;
    if (op + count > bound) return Step::Stop;
    if (kFast) {
      if (static_cast<size_t>(in.end - in.ip) < count) return Step::Corrupt;
      // With 32 bytes on both sides a fixed-size copy serves any count; bytes past count are
      // overwritten by the next token or left out of the produced length.
      if (in.end - in.ip >= 32 && bound - op >= 32) {
        std::memcpy(op, in.ip, 16);
        std::memcpy(op + 16, in.ip + 16, 16);
      } else {
        std::memcpy(op, in.ip, count);
      }
      in.ip += count;
    } else {
      if (in.Available() < count) return Step::Corrupt;
      in.Copy(op, count);
    }
    op += count;
    return Step::Continue;
  }
  size_t length = c >> 5;
  const size_t extra = length == 7 ? 2 : 1;
  if ((kFast ? static_cast<size_t>(in.end - in.ip) : in.Available()) < extra)
    return Step::Corrupt;
  // A length field of 7 takes a further byte, which precedes the low distance byte. The longest
  // match is 7 + 255 + 2 = 264 bytes; a field of 1 gives the shortest, 3.
  if (length == 7) length += kFast ? *in.ip++ : in.Read();
  const size_t low = kFast ? *in.ip++ : in.Read();
  length += 2;
  if (op + length > bound) return Step::Stop;
  // Control byte 0x21 with low byte 0x04 gives (1 << 8 | 4) + 1 = 261 bytes back; the farthest
  // reach is 8192.
  const size_t distance = ((c & 31u) << 8 | low) + 1;
  if (distance > static_cast<size_t>(op - out)) return Step::Corrupt;
  CopyBack(op, distance, length, bound);
  op += length;
  return Step::Continue;
}

}  // namespace

// The output buffer needs room for outputLength + 264 bytes, capped at CompressChunkSize, because
// decoding can run past outputLength.
int LZF::Decompress(const struct iovec *pieces, int count, uint8_t *output,
                    int outputLength, CompressionWorkArea *) const {
  if (count < 1 || count > 2 || outputLength < 0) return kCompressBadArgument;
  LzfInput in{};
  in.ip = static_cast<const uint8_t *>(pieces[0].iov_base);
  in.end = in.ip + static_cast<uint32_t>(pieces[0].iov_len);
  if (count == 2 && static_cast<uint32_t>(pieces[1].iov_len) > 0) {
    in.next = static_cast<const uint8_t *>(pieces[1].iov_base);
    in.nextLength = static_cast<uint32_t>(pieces[1].iov_len);
  }
  const size_t total = in.Available();
  if (total < 1 || total >= static_cast<size_t>(CompressChunkSize))
    return kCompressBadArgument;
  if (in.ip == in.end) in.SwitchIfDone();

  // Widened before the sum: an output length near INT_MAX is bounded by
  // the chunk size like any other above it.
  const uint8_t *bound =
      output + std::min<int64_t>(int64_t{outputLength} + 264, CompressChunkSize);
  uint8_t *op = output;
  for (;;) {
    in.SwitchIfDone();
    if (in.ip == in.end) break;
    const bool fast = in.next == nullptr || in.end - in.ip >= kLongestToken;
    const Step step = fast ? DecodeToken<true>(in, output, op, bound)
                           : DecodeToken<false>(in, output, op, bound);
    // When the bound is outputLength + 264, stopping means op is already past outputLength, as no
    // token writes more than 264 bytes. Under the chunk-size cap the output may still be short,
    // which the check below reports.
    if (step == Step::Stop) break;
    if (step == Step::Corrupt) return kCompressNoGain;
  }

  const int produced = static_cast<int>(op - output);
  if (produced == 0) return kCompressNoGain;
  if (produced < outputLength) {
    std::printf("inflate EBADE: ret:%d outLen:%d", produced, outputLength);
    return kCompressShortChunk;
  }
  return outputLength;
}

}  // namespace tesk
