/*
 * Computes the size of scalar payloads and encodes decimals to and from bytes. A decimal starts
 * with a header byte: two bits of width code for the precision, two for the scale, and four for
 * the length, where 15 announces a separate four-byte length. Precision, scale and unscaled bytes
 * follow in that order. DecimalEncodedSize, WriteDecimal and ReadDecimalInPlace each follow this
 * layout on their own, so a change to one has to be made in all three.
 */
#include "rowfmt/value_payload.h"

#include <cstring>

#include "platform/arena.h"

namespace tesk {

namespace {

// Indexed by value type and read for TYPE_BYTE to TYPE_DOUBLE, so the entries must keep the order
// of the type numbers.
constexpr uint32_t kFixedWidth[] = {0, 0, 0, 0, 1, 2, 4, 8, 4, 8};

// Width code of a decimal's precision or scale: 1, 2 or 3 for 1, 2, 4 bytes.
uint32_t NumberWidth(int32_t value) {
  // A negative number turns into a large unsigned one and takes four bytes, which the cast in the
  // reader turns back.
  auto u = static_cast<uint32_t>(value);
  return u < 256 ? 1 : u <= 65535 ? 2 : 4;
}
uint32_t WidthCode(uint32_t width) { return width == 4 ? 3 : width; }
uint32_t CodeWidth(uint32_t code) { return code == 3 ? 4 : code; }

}  // namespace

// The payload is compared as unsigned, so one with its top bit set takes all 8 bytes; 86399999
// takes 4.
uint32_t TimeValueWidth(uint64_t payload) {
  return payload < 256 ? 1 : payload <= 65535 ? 2 : payload < (1ull << 32) ? 4 : 8;
}

bool ScalarPayloadSize(const DocValue &value, uint32_t *size) {
  uint32_t type = value.GetType();
  switch (type) {
    case TYPE_NULL:
    case TYPE_BOOLEAN:
      *size = 0;
      return true;
    case TYPE_STRING:
    case TYPE_BINARY: {
      const DocBytes *b = value.GetBytesRecord();
      *size = b ? b->length : 0;
      return true;
    }
    case TYPE_DECIMAL: {
      const DocDecimal *d = value.GetDecimal();
      *size = d ? DecimalEncodedSize(*d) : DecimalEncodedSize(DocDecimal{});
      return true;
    }
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP:
    case TYPE_INTERVAL:
      *size = TimeValueWidth(value.RawPayload());
      return true;
    default:
      if (type >= TYPE_BYTE && type <= TYPE_DOUBLE) {
        *size = kFixedWidth[type];
        return true;
      }
      return false;
  }
}

uint32_t DecimalEncodedSize(const DocDecimal &d) {
  return (d.length <= 14 ? 1 : 5) + NumberWidth(d.precision) +
         NumberWidth(d.scale) + d.length;
}

void WriteDecimal(ByteWriter *w, const DocDecimal &d) {
  uint32_t pw = NumberWidth(d.precision), sw = NumberWidth(d.scale);
  uint32_t lengthCode = d.length <= 14 ? d.length : 15;
  // With precision 10, scale 2 and 5 unscaled bytes this is 1 | 1 << 2 | 5 << 4 = 0x55, and the
  // whole decimal takes 8 bytes.
  w->WriteByte(static_cast<uint8_t>(WidthCode(pw) | WidthCode(sw) << 2 |
                                    lengthCode << 4));
  if (lengthCode == 15) w->WriteNumber(d.length, 4);
  w->WriteNumber(static_cast<uint32_t>(d.precision), pw);
  w->WriteNumber(static_cast<uint32_t>(d.scale), sw);
  w->Write(d.unscaled, d.length);
}

int ReadDecimalInPlace(ByteReader *r, DocDecimal *out) {
  uint64_t header = 0, length = 0, precision = 0, scale = 0;
  int err = r->ReadNumber(1, &header);
  if (err != 0) return err;
  length = header >> 4;
  if (length == 15 && (err = r->ReadNumber(4, &length)) != 0) return err;
  if ((err = r->ReadNumber(CodeWidth(header & 3), &precision)) != 0) return err;
  if ((err = r->ReadNumber(CodeWidth((header >> 2) & 3), &scale)) != 0) return err;
  const uint8_t *bytes = nullptr;
  if ((err = r->Take(static_cast<uint32_t>(length), &bytes)) != 0) return err;
  // `out` is filled after the last read has succeeded, so an error leaves it as it was.
  out->precision = static_cast<int32_t>(precision);
  out->scale = static_cast<int32_t>(scale);
  out->length = static_cast<uint32_t>(length);
  out->unscaled = length > 0 ? bytes : nullptr;
  return 0;
}

int ReadDecimal(ByteReader *r, Arena *arena, DocDecimal *out) {
  int err = ReadDecimalInPlace(r, out);
  if (err != 0 || out->length == 0) return err;
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(out->length));
  std::memcpy(copy, out->unscaled, out->length);
  out->unscaled = copy;
  return 0;
}

}  // namespace tesk
