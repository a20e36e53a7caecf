/*
 * Turns a record's type code into an ordered list of argument kinds and matches the format's
 * conversions against it from left to right, stopping at the first that does not fit.
 */
#include "platform/trace/trace_format_check.h"

#include <cstring>
#include <vector>

#include "platform/trace/trace_record.h"

namespace tesk {
namespace {

enum class Kind { Word, String };

// The order in which a record passes its arguments to the format.
std::vector<Kind> ArgumentKinds(uint8_t typeCode, uint32_t strings, uint32_t numbers) {
  std::vector<Kind> kinds;
  // Type code 28 with one string and two numbers gives Word, Word, String: "%d %d %s" fits, "%s %d
  // %d" does not.
  const bool numbersFirst =
      typeCode == kTraceWordsThenString || typeCode == kTraceWordsThenTwoStrings;
  if (numbersFirst) kinds.insert(kinds.end(), numbers, Kind::Word);
  kinds.insert(kinds.end(), strings, Kind::String);
  if (!numbersFirst) kinds.insert(kinds.end(), numbers, Kind::Word);
  return kinds;
}

}  // namespace

bool TraceFormatFitsRecord(const char *format, uint8_t typeCode, uint32_t strings,
                           uint32_t numbers) {
  const std::vector<Kind> kinds = ArgumentKinds(typeCode, strings, numbers);
  size_t next = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const char *modifiers = p;
    while (*p != '\0' && std::strchr("hlqjzt", *p) != nullptr) ++p;
    // The strchr below also finds the terminating zero, so without this test a trailing % could
    // pass for a number and the loop would run past the end.
    if (*p == '\0') return false;
    if (*p == 's' && p != modifiers) return false;  // wide strings
    Kind kind;
    if (std::strchr("diuoxXcp", *p) != nullptr) {
      kind = Kind::Word;
    } else if (*p == 's') {
      kind = Kind::String;
    } else {
      return false;  // %n, '*', floating point and anything unknown
    }
    if (next >= kinds.size() || kinds[next] != kind) return false;
    ++next;
  }
  // Arguments left without a conversion do not matter.
  return true;
}

}  // namespace tesk
