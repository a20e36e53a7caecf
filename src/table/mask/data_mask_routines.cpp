// The masking routines of String and Binary values and the scalar redact.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "security/crypto.h"
#include "table/mask/data_masks.h"

namespace tesk {

namespace {

// Shown for an e-mail address that is not of the form local@domain.tld.
constexpr char kBadEmail[] = "x*user@example.com";
constexpr uint32_t kBadEmailLength = sizeof(kBadEmail) - 1;
constexpr uint32_t kHashLength = 64;

// A null pointer passes only with length 0, so an empty value needs no buffer.
bool HasInput(const DataMaskValue *in) {
  return in != nullptr && (in->slot.bytes != nullptr || in->length == 0);
}

// 0 when `needed` bytes may be written to `out`, after setting its length;
// with no output buffer only the length is set (the routine then stops).
int Reserve(DataMaskValue *out, uint32_t needed, bool *lengthOnly) {
  *lengthOnly = out->slot.bytes == nullptr;
  if (*lengthOnly) {
    out->length = needed;
    return 0;
  }
  // On entry the length is the capacity, so it is compared before it is overwritten. A refusal
  // leaves the caller's capacity as it was.
  if (out->length < needed) return kMaskBufferTooSmall;
  out->length = needed;
  return 0;
}

const uint8_t *In(const DataMaskValue *in) { return static_cast<const uint8_t *>(in->slot.bytes); }
uint8_t *Out(DataMaskValue *out) { return static_cast<uint8_t *>(out->slot.bytes); }

// '*' everywhere, then the first `head` and the last `tail` bytes of the
// input when it is longer than `shownAbove`.
int StarsKeeping(int type, const DataMaskValue *in, DataMaskValue *out, uint32_t head,
                 uint32_t tail, uint32_t shownAbove) {
  if (type != kMaskTypeString) return kMaskNotHandled;
  if (!HasInput(in) || out == nullptr) return kMaskNoInput;
  bool lengthOnly = false;
  const uint32_t n = in->length;
  const int err = Reserve(out, n, &lengthOnly);
  if (err != 0 || lengthOnly) return err;
  std::memset(Out(out), '*', n);
  // Input no longer than the shown part stays all stars: with the last 4 kept, 1234 gives four
  // stars and 12345 gives *2345. The callers pass head plus tail as this bound, so n - tail cannot
  // wrap and the two copies do not overlap.
  if (n > shownAbove) {
    std::memcpy(Out(out), In(in), head);
    std::memcpy(Out(out) + n - tail, In(in) + n - tail, tail);
  }
  return 0;
}

}  // namespace

int DataMaskRedact(int type, const DataMaskValue *in, DataMaskValue *out) {
  switch (type) {
    case kMaskTypeBoolean:
    case kMaskTypeByte:
    case kMaskTypeShort:
    case kMaskTypeInt:
    case kMaskTypeFloat:
    case kMaskTypeLong:
    case kMaskTypeDouble:
    case kMaskTypeDate:
    case kMaskTypeTime:
    case kMaskTypeTimestamp:
      if (in == nullptr || out == nullptr) return kMaskNoInput;
      out->slot.b8 = 0;  // zeroes the 1, 2, 4 or 8 bytes of any scalar
      return 0;
    case kMaskTypeString:
    case kMaskTypeBinary: {
      if (!HasInput(in) || out == nullptr) return kMaskNoInput;
      bool lengthOnly = false;
      const int err = Reserve(out, in->length, &lengthOnly);
      if (err != 0 || lengthOnly) return err;
      for (uint32_t i = 0; i < in->length; ++i) {
        // Unsigned, because the character tests below are undefined for most negative values.
        const unsigned char c = In(in)[i];
        uint8_t masked = 0;
        // Binary bytes all become 0. String bytes go by class, and the rest, such as spaces, stay:
        // Ab-12 c gives xx*00 x.
        if (type == kMaskTypeString) {
          masked = std::isalpha(c) ? 'x' : std::isdigit(c) ? '0' : std::ispunct(c) ? '*' : c;
        }
        Out(out)[i] = masked;
      }
      return 0;
    }
    default:
      return kMaskNotHandled;
  }
}

int DataMaskLast4(int type, const DataMaskValue *in, DataMaskValue *out) {
  return StarsKeeping(type, in, out, 0, 4, 4);
}

int DataMaskFirst4(int type, const DataMaskValue *in, DataMaskValue *out) {
  return StarsKeeping(type, in, out, 4, 0, 4);
}

// Ten bytes are still fully starred; 12345678901 gives 123456*8901.
int DataMaskFirst6Last4(int type, const DataMaskValue *in, DataMaskValue *out) {
  return StarsKeeping(type, in, out, 6, 4, 10);
}

int DataMaskEmail(int type, const DataMaskValue *in, DataMaskValue *out) {
  if (type != kMaskTypeString) return kMaskNotHandled;
  if (!HasInput(in) || out == nullptr) return kMaskNoInput;
  const uint32_t n = in->length;
  const uint8_t *at = n == 0 ? nullptr : static_cast<const uint8_t *>(std::memchr(In(in), '@', n));
  const uint8_t *dot = nullptr;
  for (const uint8_t *p = at == nullptr ? nullptr : at + 1; p != nullptr && p < In(in) + n; ++p) {
    if (*p == '.') dot = p;
  }
  // The last dot may neither follow the @ directly nor end the value, so at least one byte stands
  // on each side of it.
  const bool wellFormed =
      at != nullptr && dot != nullptr && dot != at + 1 && dot != In(in) + n - 1;
  const uint32_t needed = wellFormed ? n : kBadEmailLength;
  // Unlike Reserve, a refusal here reports the needed length, which can exceed the input's: the 3
  // bytes abc need the 18 of the fixed text.
  if (out->slot.bytes != nullptr && out->length < needed) {
    out->length = needed;
    return kMaskBufferTooSmall;
  }
  bool lengthOnly = false;
  // The capacity was checked above, so this cannot fail.
  Reserve(out, needed, &lengthOnly);
  if (lengthOnly) return 0;
  if (!wellFormed) {
    std::memcpy(Out(out), kBadEmail, kBadEmailLength);
    return 0;
  }
  const uint32_t atPos = static_cast<uint32_t>(at - In(in));
  const uint32_t dotPos = static_cast<uint32_t>(dot - In(in));
  std::memset(Out(out), '*', n);
  Out(out)[atPos] = '@';
  Out(out)[dotPos] = '.';
  if (atPos > 4) {
    std::memcpy(Out(out), In(in), 2);
    std::memcpy(Out(out) + atPos - 2, In(in) + atPos - 2, 2);
  }
  if (dotPos - atPos - 1 >= 2) Out(out)[atPos + 1] = In(in)[atPos + 1];
  std::memcpy(Out(out) + dotPos + 1, In(in) + dotPos + 1, n - dotPos - 1);
  return 0;
}

int DataMaskHash(int type, const DataMaskValue *in, DataMaskValue *out) {
  if (type != kMaskTypeString) return kMaskNotHandled;
  if (!HasInput(in) || out == nullptr) return kMaskNoInput;
  bool lengthOnly = false;
  int err = Reserve(out, kHashLength, &lengthOnly);
  if (err != 0 || lengthOnly) return err;
  unsigned char digest[32];
  // Gives the digest call a real address when an empty input comes with a null pointer.
  static const unsigned char kEmpty = 0;
  err = ComputeSha256(in->length == 0 ? &kEmpty : In(in), in->length, digest);
  if (err != 0) return err;
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 32; ++i) {
    // High half first: the byte 0x3A becomes 3A.
    Out(out)[2 * i] = static_cast<uint8_t>(kHex[digest[i] >> 4]);
    Out(out)[2 * i + 1] = static_cast<uint8_t>(kHex[digest[i] & 0xf]);
  }
  return 0;
}

}  // namespace tesk
