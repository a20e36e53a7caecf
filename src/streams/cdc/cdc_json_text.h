// The extended JSON pieces of change records: strings escaped so that
// every control byte is escaped, Base64 of bytes (RFC 4648, with padding),
// numbers that read back exactly (non-finite ones as extended JSON texts),
// decimals, and UTC dates, times and time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bounded_format.h"
#include "rowfmt/doc_value.h"

namespace tesk {

// Appends the formatted text.
void AppendFormat(std::string *out, const char *format, ...) TESK_PRINTF_FORMAT(2, 3);
// `text` as a JSON string with its quotes.
void AppendJsonString(std::string *out, const char *text, size_t length);
void AppendJsonString(std::string *out, const std::string &text);
std::string Base64Of(const uint8_t *bytes, size_t length);
// {"$binary":"..."}.
void AppendBinary(std::string *out, const uint8_t *bytes, size_t length);
// {"$numberFloat":...} and the bare double, exact; non-finite values as
// their extended JSON texts.
void AppendFloat(std::string *out, float value);
void AppendDouble(std::string *out, double value);
// The decimal's digits with its scale (unscaled big-endian two's
// complement); false when it does not read.
bool DecimalText(const DocDecimal &decimal, std::string *out);
// UTC texts: false when the time lies outside the calendar conversion's
// range (-43200 to 32536846799 seconds since 1970).
bool DateText(int64_t days, std::string *out);                 // %Y-%m-%d
bool TimeOfDayText(int64_t millisOfDay, std::string *out);     // %H:%M:%S.mmm
bool TimestampText(int64_t millis, std::string *out);          // %Y-%m-%dT%H:%M:%S.mmmZ
// An interval of milliseconds as a duration: P0Y0M{d}DT{h}H{m}M{s}S.
std::string IntervalText(int64_t millis);

}  // namespace tesk
