/*
 * Turns single values into pieces of extended JSON text. The Append functions add to the end of
 * the caller's string and report no failure, while the decimal, date and time functions replace
 * the string and return false for input they refuse. Dates, times of day and time stamps share one
 * range check and UTC conversion; the latter two first split their milliseconds into seconds and a
 * fraction. No state is kept between calls.
 */
#include "streams/cdc/cdc_json_text.h"

#include <openssl/evp.h>

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace tesk {

namespace {

constexpr int64_t kMinSeconds = -43200;
constexpr int64_t kMaxSeconds = 32536846799;
constexpr int64_t kMillisPerDay = 86400000;

bool Utc(int64_t seconds, struct tm *out) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return false;
  const time_t t = static_cast<time_t>(seconds);
  return gmtime_r(&t, out) != nullptr;
}

// Floors `millis` to whole seconds with a positive millisecond part.
void SplitMillis(int64_t millis, int64_t *seconds, int *ms) {
  int64_t s = millis / 1000;
  int64_t rest = millis % 1000;
  // Integer division truncates toward zero, so negative input needs a correction: -1500 gives s =
  // -1 and rest = -500, which become -2 and 500, that is -2 s + 0.5 s.
  if (rest < 0) {
    rest += 1000;
    --s;
  }
  *seconds = s;
  *ms = static_cast<int>(rest);
}

}  // namespace

void AppendFormat(std::string *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf only measures and uses up `args`, so the second pass needs its own copy.
  // An empty or failed format leaves `out` as it was.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = out->size();
    // One byte more than the text, because vsnprintf writes a terminating zero; the last resize
    // drops it again.
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, format, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

void AppendJsonString(std::string *out, const char *text, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that bytes from 0x80 up don't compare as negative and fall into the
    // control-byte branch. They are copied unchanged, which keeps UTF-8 sequences whole.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          *out += "\\u00";
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void AppendJsonString(std::string *out, const std::string &text) {
  AppendJsonString(out, text.data(), text.size());
}

std::string Base64Of(const uint8_t *bytes, size_t length) {
  // Four characters for each started group of three bytes, plus the zero that EVP_EncodeBlock
  // appends: 4 bytes need 8 + 1. `written` doesn't count that zero.
  std::vector<unsigned char> text(4 * ((length + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(text.data(), bytes, static_cast<int>(length));
  return std::string(reinterpret_cast<const char *>(text.data()), written > 0 ? written : 0);
}

void AppendBinary(std::string *out, const uint8_t *bytes, size_t length) {
  *out += "{\"$binary\":\"";
  *out += Base64Of(bytes, length);
  *out += "\"}";
}

void AppendFloat(std::string *out, float value) {
  *out += "{\"$numberFloat\":";
  // JSON has no literal for NaN or infinity, so these become quoted texts.
  if (std::isnan(value)) {
    *out += "\"NaN\"";
  } else if (std::isinf(value)) {
    *out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char text[32];
    // Nine significant digits identify every float; a double needs the 17 used in AppendDouble.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    *out += text;
  }
  out->push_back('}');
}

void AppendDouble(std::string *out, double value) {
  if (std::isnan(value)) {
    *out += "{\"$numberDouble\":\"NaN\"}";
  } else if (std::isinf(value)) {
    *out += value > 0 ? "{\"$numberDouble\":\"Infinity\"}" : "{\"$numberDouble\":\"-Infinity\"}";
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    *out += text;
  }
}

bool DecimalText(const DocDecimal &decimal, std::string *out) {
  out->clear();
  if (decimal.length == 0 || decimal.unscaled == nullptr || decimal.scale < 0 ||
      decimal.scale > 1000) {
    return false;
  }
  // Magnitude of the two's complement number, base 256, big-endian.
  std::vector<uint8_t> magnitude(decimal.unscaled, decimal.unscaled + decimal.length);
  const bool negative = (magnitude[0] & 0x80) != 0;
  if (negative) {
    // Negating two's complement is inverting and adding one, with the carry running from the last
    // byte forward. FF 38 (-200) becomes 00 C7, then 00 C8 (200).
    for (uint8_t &b : magnitude) b = static_cast<uint8_t>(~b);
    for (size_t i = magnitude.size(); i-- > 0;) {
      if (++magnitude[i] != 0) break;
    }
  }
  std::string digits;
  // Each pass divides the whole number by 10 and yields its lowest digit, so digits are put in
  // front. A zero number still makes one pass and gives "0".
  for (bool zero = false; !zero;) {
    unsigned remainder = 0;
    zero = true;
    for (uint8_t &b : magnitude) {
      // The remainder is at most 9, so `value` is at most 2559 and its quotient fits in a byte.
      const unsigned value = remainder * 256 + b;
      b = static_cast<uint8_t>(value / 10);
      remainder = value % 10;
      zero = zero && b == 0;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + remainder));
  }
  const size_t scale = static_cast<size_t>(decimal.scale);
  // Guarantees a digit before the point: "5" with scale 3 is padded to "0005" and becomes "0.005".
  if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  if (scale > 0) digits.insert(digits.size() - scale, ".");
  if (negative) digits.insert(digits.begin(), '-');
  *out = digits;
  return true;
}

bool DateText(int64_t days, std::string *out) {
  // Keeps the multiplication by 86400 from overflowing before Utc can check the range.
  if (days > INT64_MAX / 86400 || days < INT64_MIN / 86400) return false;
  struct tm parts;
  if (!Utc(days * 86400, &parts)) return false;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  *out = text;
  return true;
}

bool TimeOfDayText(int64_t millisOfDay, std::string *out) {
  int64_t seconds = 0;
  int ms = 0;
  SplitMillis(millisOfDay % kMillisPerDay, &seconds, &ms);
  struct tm parts;
  if (!Utc(seconds, &parts)) return false;
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03d", text, ms);
  *out = full;
  return true;
}

bool TimestampText(int64_t millis, std::string *out) {
  int64_t seconds = 0;
  int ms = 0;
  SplitMillis(millis, &seconds, &ms);
  struct tm parts;
  if (!Utc(seconds, &parts)) return false;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, ms);
  *out = full;
  return true;
}

std::string IntervalText(int64_t millis) {
  const bool negative = millis < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude doesn't fit in
  // int64_t.
  const uint64_t total =
      negative ? 0 - static_cast<uint64_t>(millis) : static_cast<uint64_t>(millis);
  // The fraction of a second is dropped: 90061001 ms is 90061 s and gives P0Y0M1DT1H1M1S.
  const uint64_t seconds = total / 1000;
  char text[96];
  std::snprintf(text, sizeof text, "%sP0Y0M%" PRIu64 "DT%" PRIu64 "H%" PRIu64 "M%" PRIu64 "S",
                negative ? "-" : "", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                seconds % 60);
  return text;
}

}  // namespace tesk
