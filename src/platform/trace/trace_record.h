// The fixed layout of one binary trace record: 40 bytes of header, then the
// argument words. String arguments are copied into slots that come before
// the numeric words.
#pragma once

#include <cstdint>

namespace tesk {

struct TraceRecord {
  uint8_t level;
  uint8_t module;
  uint8_t wordCount;
  uint8_t typeCode;
  uint16_t fileId;
  uint16_t line;
  uint32_t end;       // offset where the next record starts
  uint32_t previous;  // offset of the previous record (0 for the first)
  int32_t seconds;
  uint32_t micros;
  uint64_t context;   // the writing thread's id
  const char *format; // a constant of static lifetime
};
static_assert(sizeof(TraceRecord) == 40, "trace record header is 40 bytes");

constexpr uint32_t kTraceRecordHeader = 40;
constexpr uint32_t kTraceMaxWords = 255;
constexpr uint32_t kTraceMaxNumbers = 17;

// How the argument area is passed to the format.
enum TraceTypeCode : uint8_t {
  kTraceNoArgs = 0,           // format printed literally
  // 1 to 17: that many numeric words
  kTraceStringThenWords = 24,
  kTraceTwoStringsThenWords = 25,
  kTraceFourStrings = 26,
  kTraceThreeStrings = 27,
  kTraceWordsThenString = 28,
  kTraceWordsThenTwoStrings = 29,
  kTraceText = 30,            // one long text, printed without prefix in text modes
};

// The number of string slots that records of a type code carry.
inline uint32_t TraceStringSlots(uint8_t typeCode) {
  switch (typeCode) {
    case kTraceStringThenWords:
    case kTraceWordsThenString:
      return 1;
    case kTraceTwoStringsThenWords:
    case kTraceWordsThenTwoStrings:
      return 2;
    case kTraceThreeStrings:
      return 3;
    case kTraceFourStrings:
      return 4;
    default:
      return 0;
  }
}

}  // namespace tesk
