// Order and equality of document values.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rowfmt/doc_value.h"
#include "rowfmt/document.h"

namespace tesk {

namespace {

// The result is exactly -1, 0 or 1, so a caller can negate it without overflow.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Orders by unsigned byte value, and a prefix sorts before the longer value. A null record counts
// as empty. Callers may rely on the sign of the result, not on its size.
int CompareBytes(const DocBytes *a, const DocBytes *b) {
  DocBytes x = a ? *a : DocBytes{}, y = b ? *b : DocBytes{};
  uint32_t n = std::min(x.length, y.length);
  // With no common bytes a data pointer may be null, which memcmp must not be given.
  int c = n == 0 ? 0 : std::memcmp(x.data, y.data, n);
  if (c != 0) return c;
  // The lengths are unsigned, so the subtraction is widened: 3 - 5 has to give -2, not a large
  // positive number.
  return static_cast<int>(static_cast<int64_t>(x.length) - y.length);
}

// A decimal as a sign, its significant decimal digits (no leading or
// trailing zeros) and the power of ten just above its leading digit.
struct DecimalDigits {
  // The value is sign * 0.digits * 10^exponent. Zero has sign 0 and no digits.
  int sign = 0;
  std::string digits;
  int64_t exponent = 0;
};

// Brings equal numbers to the same form whatever their scale. Unscaled 1250 with scale 2 has four
// digits, so exponent 4 - 2 = 2 and digits "125"; unscaled 125 with scale 1 gives 3 - 1 = 2 and
// "125" too.
DecimalDigits ToDigits(const DocDecimal &d) {
  DecimalDigits out;
  if (d.length == 0 || d.unscaled == nullptr) return out;
  std::vector<uint8_t> mag(d.unscaled, d.unscaled + d.length);
  // The unscaled bytes are big-endian, so the sign is the top bit of the first one.
  bool negative = (mag[0] & 0x80) != 0;
  if (negative) {  // two's-complement negation
    for (auto &b : mag) b = static_cast<uint8_t>(~b);
    // Adds the one from the last byte upward, and the carry goes on only while a byte wraps to 0:
    // FF 00 inverts to 00 FF and becomes 01 00, which is 256.
    for (size_t i = mag.size(); i-- > 0;)
      if (++mag[i] != 0) break;
  }
  // Big-endian bytes to base-10^9 limbs by repeated division.
  size_t first = 0;
  while (first < mag.size() && mag[first] == 0) ++first;
  std::vector<uint8_t> num(mag.begin() + static_cast<long>(first), mag.end());
  std::vector<uint32_t> limbs;  // least significant first
  // Each pass divides the remaining number by 10^9 and keeps the remainder as the next limb.
  // Leading zero bytes of the quotient are not stored, so the number shrinks to empty and the loop
  // ends.
  while (!num.empty()) {
    uint64_t rem = 0;
    std::vector<uint8_t> quotient;
    quotient.reserve(num.size());
    for (uint8_t byte : num) {
      // `rem` is below 10^9, so `cur` is below 256 * 10^9: it needs 64 bits, and its quotient
      // always fits one byte.
      uint64_t cur = rem * 256 + byte;
      uint8_t q = static_cast<uint8_t>(cur / 1000000000u);
      rem = cur % 1000000000u;
      if (!quotient.empty() || q != 0) quotient.push_back(q);
    }
    limbs.push_back(static_cast<uint32_t>(rem));
    num.swap(quotient);
  }
  if (limbs.empty()) return out;
  std::string text = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    // Limbs below the top one stand for nine digits and need their leading zeros back: limbs 5 and
    // 1 read "1" then "000000005".
    text.append(9 - part.size(), '0');
    text += part;
  }
  out.sign = negative ? -1 : 1;
  // The exponent has to be taken before the trailing zeros go, because it counts all the digits.
  out.exponent = static_cast<int64_t>(text.size()) - d.scale;
  while (!text.empty() && text.back() == '0') text.pop_back();
  out.digits = std::move(text);
  return out;
}

}  // namespace

// Decides by sign, then exponent, then digits. With equal exponents the digits line up at the
// leading one, so plain text order is numeric order: "125" is below "13" as 0.125 is below 0.13.
int CompareDecimals(const DocDecimal &a, const DocDecimal &b) {
  DecimalDigits x = ToDigits(a), y = ToDigits(b);
  if (x.sign != y.sign) return Order(x.sign, y.sign);
  if (x.sign == 0) return 0;
  int magnitude = x.exponent != y.exponent ? Order(x.exponent, y.exponent)
                                           : x.digits.compare(y.digits);
  // string::compare may return any int, so the result is reduced to -1, 0 or 1 before it is
  // negated.
  magnitude = Order(magnitude, 0);
  return x.sign > 0 ? magnitude : -magnitude;
}

// Two empty ranges are equal whatever their pointers, while a null pointer with a length is equal
// to nothing.
bool BytesEqual(const uint8_t *p, uint32_t n, const uint8_t *q, uint32_t m) {
  if (n == 0 && m == 0) return true;
  return n == m && p != nullptr && q != nullptr && std::memcmp(p, q, n) == 0;
}

// Different types are comparable only when both are numeric. A null `other` counts as comparable
// because Compare places it before any value.
bool DocValue::IsComparableWith(const DocValue *other) const {
  if (!IsScalar()) return false;
  if (other == nullptr || other == this || other->type_ == type_) return true;
  return IsNumeric() && other->IsNumeric();
}

int DocValue::CompareNumeric(const DocValue *other) const {
  if (type_ == other->type_) {
    switch (type_) {
      case TYPE_FLOAT:
        return Order(payload_.f, other->payload_.f);
      case TYPE_DOUBLE:
        return Order(payload_.d, other->payload_.d);
      default:
        return Order(GetInteger(), other->GetInteger());
    }
  }
  // One floating side is enough to compare both as doubles; integers of different widths stay in
  // integer arithmetic.
  if (type_ == TYPE_FLOAT || type_ == TYPE_DOUBLE ||
      other->type_ == TYPE_FLOAT || other->type_ == TYPE_DOUBLE)
    return Order(GetDouble(), other->GetDouble());
  return Order(GetInteger(), other->GetInteger());
}

// Call this after IsComparableWith: outside the numeric types, `other` is read through the payload
// member of this value's type without a check of its own type.
int DocValue::Compare(const DocValue *other) const {
  if (other == nullptr) return 1;
  switch (type_) {
    case TYPE_BOOLEAN:
      return Order(payload_.b != 0, other->payload_.b != 0);
    case TYPE_STRING:
    case TYPE_BINARY:
      return CompareBytes(payload_.bytes, other->payload_.bytes);
    case TYPE_BYTE:
    case TYPE_SHORT:
    case TYPE_INT:
    case TYPE_LONG:
    case TYPE_FLOAT:
    case TYPE_DOUBLE:
      return CompareNumeric(other);
    case TYPE_DECIMAL:
      if (payload_.decimal == nullptr || other->payload_.decimal == nullptr)
        return Order(payload_.decimal != nullptr, other->payload_.decimal != nullptr);
      return CompareDecimals(*payload_.decimal, *other->payload_.decimal);
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP:
    case TYPE_INTERVAL:
      return Order(payload_.i64, other->payload_.i64);
    // Types without a case, NULL among them, stop here in a debug build and compare as 0 when
    // assertions are compiled out.
    default:
      assert(!"values of this type have no order");
      return 0;
  }
}

bool DocValue::Equals(const DocValue *other) const {
  if (other == nullptr) return false;
  // Numbers are equal by value across types, so an INT 1 equals a DOUBLE 1.0. Decimals below
  // ignore scale in the same way but equal only decimals.
  if (IsNumeric()) return other->IsNumeric() && CompareNumeric(other) == 0;
  if (type_ == TYPE_DECIMAL)
    return other->type_ == TYPE_DECIMAL && Compare(other) == 0;
  if (type_ != other->type_) return false;
  switch (type_) {
    case TYPE_UNKNOWN:
    case TYPE_NULL:
      return true;
    case TYPE_BOOLEAN:
      return payload_.b == other->payload_.b;
    case TYPE_STRING:
    case TYPE_BINARY: {
      DocBytes a = payload_.bytes ? *payload_.bytes : DocBytes{};
      DocBytes b = other->payload_.bytes ? *other->payload_.bytes : DocBytes{};
      return BytesEqual(a.data, a.length, b.data, b.length);
    }
    case TYPE_MAP:
    case TYPE_ARRAY:
      return payload_.document != nullptr &&
             payload_.document->Equals(other->payload_.document);
    default:
      return payload_.i64 == other->payload_.i64;
  }
}

}  // namespace tesk
