// Conversion of a document value to the cast type of a secondary index.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/arena.h"
#include "platform/zone_time.h"
#include "rowfmt/doc_key_value.h"

namespace tesk {

namespace {

// The table server's cast types.
enum CastType : uint32_t {
  kCastString = 0,
  kCastInt = 1,
  kCastShort = 2,
  kCastLong = 3,
  kCastFloat = 4,
  kCastDouble = 5,
  kCastBoolean = 6,
  kCastBinary = 7,
  kCastDate = 8,
  kCastTime = 9,
  kCastTimestamp = 10,
  kCastInterval = 11,
};

constexpr int64_t kMillisPerDay = 86400000;

// The bytes of a STRING or BINARY as a NUL-terminated copy in the arena.
const char *TextOf(const DocValue *v, Arena *arena) {
  const DocBytes *b = v->GetBytesRecord();
  uint32_t n = b ? b->length : 0;
  // One byte more than the value holds the NUL, because strtoll, strtod, sscanf and strcasecmp
  // take no length. A missing bytes record gives an empty text, which the number, date and time
  // parsers refuse.
  auto *text = static_cast<char *>(arena->AllocateUnaligned(n + 1));
  if (n > 0) std::memcpy(text, b->data, n);
  text[n] = '\0';
  return text;
}

// The whole text has to be a decimal integer. strtoll skips leading white space and takes a sign,
// so " -12" gives -12, while "12 " and "12x" fail because `end` does not reach the NUL, and an
// empty text fails because `end` never moves.
bool ParseInteger(const char *text, int64_t *out) {
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would reject a good number.
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// No range check is made here: "1e999" is accepted and becomes infinity, as strtod returns it.
bool ParseReal(const char *text, double *out) {
  char *end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// Matches a whole word in either case without trimming: "YES" is true, " yes" is no match. `out`
// is left alone when nothing matches.
bool ParseBooleanWord(const char *text, bool *out) {
  static const char *const kTrue[] = {"true", "yes", "on", "y", "t", "1"};
  static const char *const kFalse[] = {"false", "no", "off", "n", "f", "0"};
  for (const char *w : kTrue)
    if (strcasecmp(text, w) == 0) return *out = true, true;
  for (const char *w : kFalse)
    if (strcasecmp(text, w) == 0) return *out = false, true;
  return false;
}

bool UtcSeconds(int year, int month, int day, int hour, int minute, int second,
                int64_t *out) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2, 5.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  time_t s = MakeTimeInZone("UTC", &t);
  if (s == static_cast<time_t>(-1)) return false;
  *out = s;
  return true;
}

bool ParseDate(const char *text, int64_t *days) {
  int y, m, d;
  char rest;
  // The final %c catches trailing text: "2024-03-05" converts three fields, "2024-03-05x" converts
  // four and is refused.
  if (std::sscanf(text, "%d-%d-%d%c", &y, &m, &d, &rest) != 3) return false;
  int64_t seconds = 0;
  // UTC midnight is a whole multiple of 86400 seconds, so the division below is exact on both
  // sides of 1970: 86400 gives day 1 and -86400 gives day -1.
  if (!UtcSeconds(y, m, d, 0, 0, 0, &seconds)) return false;
  *days = seconds / 86400;
  return true;
}

// Accepts hours and minutes (two fields) or the full form down to milliseconds (four fields).
// "01:02:03.004" gives (1 * 60 + 2) * 60 + 3 = 3723 seconds, hence 3723004. Text that stops after
// the seconds converts three fields and is refused.
bool ParseTimeOfDay(const char *text, int64_t *millis) {
  int h = 0, m = 0, s = 0, ms = 0;
  char rest;
  int n = std::sscanf(text, "%d:%d:%d.%d%c", &h, &m, &s, &ms, &rest);
  if (n != 2 && n != 4) return false;
  if (n == 2) s = ms = 0;
  *millis = ((int64_t{h} * 60 + m) * 60 + s) * 1000 + ms;
  return true;
}

bool ParseTimestamp(const char *text, int64_t *millis) {
  int y, mo, d, h, mi, s, ms;
  char rest;
  // Eight conversions are the seven numbers plus one character after the milliseconds, where
  // ToText writes its Z. Text that ends right after the milliseconds converts seven and is
  // refused.
  if (std::sscanf(text, "%d-%d-%dT%d:%d:%d.%d%c", &y, &mo, &d, &h, &mi, &s, &ms,
                  &rest) != 8)
    return false;
  int64_t seconds = 0;
  if (!UtcSeconds(y, mo, d, h, mi, s, &seconds)) return false;
  // The overflow builtins return true when the result does not fit, hence the negations. The
  // product has to be stored in `millis` before the milliseconds are added to it.
  return !__builtin_mul_overflow(seconds, 1000, millis) &&
         !__builtin_add_overflow(*millis, ms, millis);
}

// Days since 1970 in `unit` (seconds or milliseconds a day): false when
// the product leaves 64 bits (a date no calendar holds).
bool DaysIn(int64_t days, int64_t unit, int64_t *out) {
  return !__builtin_mul_overflow(days, unit, out);
}

// A floating value truncated toward zero into 64 bits (saturating; NaN 0).
int64_t Truncate(double v) {
  // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
  if (std::isnan(v)) return 0;
  // As a double this constant rounds up to 2^63, the first value too large for int64_t, so >=
  // catches exactly the values the cast could not hold.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

bool BrokenDown(int64_t seconds, struct tm *out) {
  time_t t = static_cast<time_t>(seconds);
  return LocalTimeInZone("UTC", &t, out) != nullptr;
}

// Formats into an arena buffer of `size` bytes, terminator included, and cuts longer text without
// an error: with size 5 the integer 12345 becomes "1234". A zero size is refused because not even
// the terminator would fit. Types without a text form give nullptr.
DocValue *ToText(const DocValue *v, uint32_t size, Arena *arena, DocValue *result) {
  if (size == 0) return nullptr;
  auto *buffer = static_cast<char *>(arena->AllocateUnaligned(size));
  buffer[0] = '\0';
  struct tm t = {};
  switch (v->GetType()) {
    case TYPE_BOOLEAN:
      std::snprintf(buffer, size, "%s", v->GetBoolean() ? "true" : "false");
      break;
    case TYPE_BYTE:
    case TYPE_SHORT:
    case TYPE_INT:
      std::snprintf(buffer, size, "%d", static_cast<int>(v->GetInteger()));
      break;
    case TYPE_LONG:
      std::snprintf(buffer, size, "%lld", static_cast<long long>(v->GetInteger()));
      break;
    case TYPE_FLOAT:
      std::snprintf(buffer, size, "%.6f", static_cast<double>(v->GetFloat()));
      break;
    case TYPE_DOUBLE:
      std::snprintf(buffer, size, "%.16f", v->GetDouble());
      break;
    case TYPE_DATE: {
      int64_t seconds = 0;
      // The day count is scaled to seconds so that the same UTC breakdown serves dates and times:
      // day 1 is 86400 seconds and prints as 1970-01-02.
      if (!DaysIn(v->GetDate(), 86400, &seconds) || !BrokenDown(seconds, &t)) return nullptr;
      std::snprintf(buffer, size, "%04u-%02u-%02u", static_cast<unsigned>(t.tm_year + 1900),
                    static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
      break;
    }
    case TYPE_TIME:
      // The value is in milliseconds: 3723004 splits into 3723 seconds and 4, printed as
      // 01:02:03.004.
      if (!BrokenDown(v->GetTime() / 1000, &t)) return nullptr;
      std::snprintf(buffer, size, "%02u:%02u:%02u.%03i", static_cast<unsigned>(t.tm_hour),
                    static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                    static_cast<int>(v->GetTime() % 1000));
      break;
    case TYPE_TIMESTAMP: {
      int64_t ms = v->GetTimestamp();
      int64_t seconds = ms / 1000, rest = ms % 1000;
      // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1
      // ms the pair 0 and -1 becomes -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
      if (rest < 0) {
        rest += 1000;
        seconds -= 1;
      }
      if (!BrokenDown(seconds, &t)) return nullptr;
      std::snprintf(buffer, size, "%04u-%02u-%02uT%02u:%02u:%02u.%03iZ",
                    static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                    static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                    static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                    static_cast<int>(rest));
      break;
    }
    case TYPE_STRING:
    case TYPE_BINARY: {
      const DocBytes *b = v->GetBytesRecord();
      uint32_t n = b ? b->length : 0;
      if (n > size - 1) n = size - 1;
      if (n > 0) std::memcpy(buffer, b->data, n);
      buffer[n] = '\0';
      break;
    }
    default:
      return nullptr;
  }
  // The length is measured in the buffer because snprintf returns the length before any cut.
  result->SetString(arena, DocBytes{reinterpret_cast<const uint8_t *>(buffer),
                                    static_cast<uint32_t>(std::strlen(buffer))});
  return result;
}

}  // namespace

// Dispatches on the target type, then on the source type, and returns nullptr when the pair has no
// conversion or the text does not parse. A value that already has the target type is returned
// itself, not as a new one, so the result may be the key's own value and must not be changed in
// place.
DocValue *DocKeyValue::ConvertTo(uint32_t cast, uint32_t textSize, Arena *arena) const {
  DocValue *result = DocValue::NewInArena(arena);
  // Besides refusing unsupported casts, this keeps `cast` at 10 or below, the last index of
  // kSameType.
  if (value == nullptr || cast == kCastShort || cast == kCastBinary ||
      cast == kCastInterval || cast > kCastInterval)
    return nullptr;
  const DocValue *v = value;
  uint32_t type = v->GetType();
  // NULL stays NULL under each supported cast, so this comes before any look at the source type.
  if (type == TYPE_NULL) {
    result->SetNull();
    return result;
  }
  // Indexed by CastType; 0 means no shortcut. STRING is 0 on purpose, since a string must still
  // pass through ToText to be cut to `textSize`.
  static const uint32_t kSameType[] = {0, TYPE_INT, 0, TYPE_LONG, TYPE_FLOAT, TYPE_DOUBLE,
                                       TYPE_BOOLEAN, 0, TYPE_DATE, TYPE_TIME, TYPE_TIMESTAMP};
  if (kSameType[cast] != 0 && kSameType[cast] == type) return value;
  // The range test needs the integer types to be numbered consecutively from BYTE to LONG.
  bool integer = type >= TYPE_BYTE && type <= TYPE_LONG;
  bool real = type == TYPE_FLOAT || type == TYPE_DOUBLE;
  bool text = type == TYPE_STRING || type == TYPE_BINARY;
  int64_t i = 0;
  double d = 0;
  bool b = false;
  switch (cast) {
    case kCastString:
      return ToText(v, textSize, arena, result);
    case kCastInt:
    case kCastLong:
      // The last condition of this chain does the parsing as well: ParseInteger fills `i` when it
      // succeeds, and any other outcome leaves through nullptr.
      if (type == TYPE_BOOLEAN)
        i = v->GetBoolean() ? 1 : 0;
      else if (integer)
        i = v->GetInteger();
      else if (real)
        i = Truncate(v->GetDouble());
      else if (!text || !ParseInteger(TextOf(v, arena), &i))
        return nullptr;
      // An INT keeps the low 32 bits instead of saturating: 4294967297 becomes 1 and 2147483648
      // becomes -2147483648.
      if (cast == kCastInt)
        result->SetInt(static_cast<int32_t>(static_cast<uint32_t>(i)));
      else
        result->SetLong(i);
      return result;
    case kCastFloat:
    case kCastDouble:
      if (integer)
        d = static_cast<double>(v->GetInteger());
      else if (real)
        d = v->GetDouble();
      else if (!text || !ParseReal(TextOf(v, arena), &d))
        return nullptr;
      if (cast == kCastFloat)
        result->SetFloat(type == TYPE_FLOAT ? v->GetFloat() : static_cast<float>(d));
      else
        result->SetDouble(d);
      return result;
    case kCastBoolean:
      // Zero of either sign is false, and any other number, NaN included, is true. Unlike the
      // numeric casts, this one takes words from a STRING but not from a BINARY.
      if (integer)
        b = v->GetInteger() != 0;
      else if (real)
        b = v->GetDouble() != 0 || std::isnan(v->GetDouble());
      else if (type != TYPE_STRING || !ParseBooleanWord(TextOf(v, arena), &b))
        return nullptr;
      result->SetBoolean(b);
      return result;
    case kCastDate:
      if (type != TYPE_STRING || !ParseDate(TextOf(v, arena), &i)) return nullptr;
      result->SetDate(i);
      return result;
    case kCastTime:
      // Integers are taken as milliseconds unchanged, and BYTE and SHORT are refused. A DATE
      // stands for midnight, hence 0.
      if (type == TYPE_INT || type == TYPE_LONG)
        i = v->GetInteger();
      else if (type == TYPE_DATE)
        i = 0;
      else if (type != TYPE_STRING || !ParseTimeOfDay(TextOf(v, arena), &i))
        return nullptr;
      result->SetTime(i);
      return result;
    // TIMESTAMP is the one cast left for this label, the others having a case above or being
    // refused at the top.
    default:  // TIMESTAMP
      if (type == TYPE_INT || type == TYPE_LONG)
        i = v->GetInteger();
      else if (type == TYPE_DATE) {
        // Day 1 becomes 86400000 ms; a day count whose product overflows has no timestamp and
        // gives nullptr.
        if (!DaysIn(v->GetDate(), kMillisPerDay, &i)) return nullptr;
      } else if (!text || !ParseTimestamp(TextOf(v, arena), &i))
        return nullptr;
      result->SetTimestamp(i);
      return result;
  }
}

}  // namespace tesk
