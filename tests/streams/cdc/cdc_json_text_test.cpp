// The extended JSON pieces of change records read back by Python's json,
// base64 and datetime: every byte of a string, the Base64 test vectors
// and random bytes, doubles and floats that must read back to the same
// bits, and UTC dates, times and time stamps on both sides of 1970.
#include "streams/cdc/cdc_json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/python_oracle.h"

namespace tesk {
namespace {

using tesk::testing::RunPython;
using tesk::testing::TempDir;
using tesk::testing::ToHex;

// Gives the bytes in memory order, which on a little-endian machine is what the script's
// struct.pack with '<' yields: the double 1.0 reads 000000000000f03f.
template <class T>
std::string BitsHex(T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  return ToHex(bytes, sizeof(T));
}

// One document of every piece with what Python must find in it.
std::string Document() {
  // Each entry pairs the text made by the function under test with the expected bytes, bits or
  // numbers written separately, so the script can compare the two without knowing the inputs.
  std::string doc = "{\"strings\":[";
  std::string every;
  // Zero is left out here and covered by the "nul\0inside" text below, whose explicit length 10
  // keeps the bytes after the NUL. Bytes from 128 up do not form valid UTF-8 in this order, which
  // is why the script opens the file with surrogateescape.
  for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {"", "plain", "quote\" back\\slash", every,
                                          std::string("nul\0inside", 10), "caf\xc3\xa9"};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) doc += ",";
    doc += "{\"text\":";
    // AppendJsonString writes the surrounding quotes itself, so none are added here.
    AppendJsonString(&doc, texts[i]);
    doc += ",\"hex\":\"" + ToHex(texts[i]) + "\"}";
  }
  doc += "],\"binaries\":[";
  std::vector<std::string> blobs = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  // The fixed seed gives the same blobs on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int n : {1, 2, 3, 250}) {
    std::string blob;
    for (int i = 0; i < n; ++i) blob.push_back(static_cast<char>(random() & 0xff));
    blobs.push_back(blob);
  }
  for (size_t i = 0; i < blobs.size(); ++i) {
    if (i > 0) doc += ",";
    doc += "{\"value\":";
    AppendBinary(&doc, reinterpret_cast<const uint8_t *>(blobs[i].data()), blobs[i].size());
    doc += ",\"hex\":\"" + ToHex(blobs[i]) + "\"}";
  }
  doc += "],\"doubles\":[";
  // These need up to 17 significant digits, lie at the ends of the range, or, like NaN and the
  // infinities, have no JSON number form. The script therefore takes either a plain number or an
  // object with a $numberDouble member.
  const std::vector<double> doubles = {0.1,
                                       1.0 / 3,
                                       -2.5e-300,
                                       1e308,
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max(),
                                       123456789012345678.0,
                                       std::nan(""),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i < doubles.size(); ++i) {
    if (i > 0) doc += ",";
    doc += "{\"value\":";
    AppendDouble(&doc, doubles[i]);
    doc += ",\"bits\":\"" + BitsHex(doubles[i]) + "\"}";
  }
  doc += "],\"floats\":[";
  // 16777217 is 2^24 + 1 and is already rounded to 16777216 as a float, and 1e-45f becomes the
  // smallest denormal. The bits are taken from the stored float, so that rounding does not count
  // as an error.
  const std::vector<float> floats = {0.1f, 16777217.0f, 3.4e38f, 1e-45f, -7.25f,
                                     std::numeric_limits<float>::infinity()};
  for (size_t i = 0; i < floats.size(); ++i) {
    if (i > 0) doc += ",";
    doc += "{\"value\":";
    AppendFloat(&doc, floats[i]);
    doc += ",\"bits\":\"" + BitsHex(floats[i]) + "\"}";
  }
  doc += "],\"stamps\":[";
  // Among these, -1001 falls in the second before the last one of 1969, 951782400123 is on 29
  // February 2000, and 32536799999999 is on 19 January 3001.
  const std::vector<int64_t> millis = {0, 1, -1, 999, -1001, 951782400123, 32536799999999,
                                       -43200000};
  for (size_t i = 0; i < millis.size(); ++i) {
    std::string stamp, date, time;
    EXPECT_TRUE(TimestampText(millis[i], &stamp)) << millis[i];
    // Division in C++ rounds toward zero, so negative values are rounded down by hand. For -1 this
    // gives -((1 + 86399999) / 86400000) = -1, and the time of day below becomes -1 + 86400000 =
    // 86399999, or 23:59:59.999. Plain division would give day 0 and a negative time of day.
    const int64_t days =
        millis[i] >= 0 ? millis[i] / 86400000 : -((-millis[i] + 86399999) / 86400000);
    // Dates start at 1970: the calendar's range begins 12 hours before.
    EXPECT_EQ(DateText(days, &date), days >= 0) << days;
    EXPECT_TRUE(TimeOfDayText(millis[i] - days * 86400000, &time)) << millis[i];
    if (i > 0) doc += ",";
    // The date is written even when DateText refused the day; the script compares it only for days
    // from 0 on.
    doc += "{\"millis\":" + std::to_string(millis[i]) + ",\"days\":" + std::to_string(days) +
           ",\"stamp\":\"" + stamp + "\",\"date\":\"" + date + "\",\"time\":\"" + time + "\"}";
  }
  doc += "]}";
  return doc;
}

// Collects every mismatch and prints them one a line, or "ok" if there is none. A string passes if
// its text gives the expected bytes back as UTF-8, with undecodable bytes restored, or as Latin-1,
// where each code point below 256 is one byte. A NaN needs only to read back as some NaN, since
// its text need not carry the payload bits.
constexpr const char *kCheck = R"(
import base64, datetime, json, math, struct, sys
doc = json.loads(open(sys.argv[1], encoding='utf-8', errors='surrogateescape').read())
bad = []
for s in doc['strings']:
    got = s['text'].encode('utf-8', 'surrogateescape')
    if got.hex() != s['hex'] and s['text'].encode('latin-1', 'ignore').hex() != s['hex']:
        bad.append('string ' + s['hex'][:16])
for b in doc['binaries']:
    if base64.b64decode(b['value']['$binary'], validate=True).hex() != b['hex']:
        bad.append('binary ' + b['hex'])
def number(v, key):
    if isinstance(v, dict):
        return float(v[key])
    return float(v)
for d in doc['doubles']:
    v = number(d['value'], '$numberDouble')
    if struct.pack('<d', v).hex() != d['bits'] and not (math.isnan(v) and 'f8' in d['bits']):
        bad.append('double %r %s' % (v, d['bits']))
for f in doc['floats']:
    v = number(f['value'], '$numberFloat')
    if struct.pack('<f', v).hex() != f['bits']:
        bad.append('float %r %s' % (v, f['bits']))
epoch = datetime.datetime(1970, 1, 1)
for t in doc['stamps']:
    want = epoch + datetime.timedelta(milliseconds=t['millis'])
    got = datetime.datetime.strptime(t['stamp'], '%Y-%m-%dT%H:%M:%S.%fZ')
    day = datetime.date(1970, 1, 1) + datetime.timedelta(days=t['days'])
    if got != want or (t['days'] >= 0 and t['date'] != day.isoformat()) or \
       t['time'] != want.strftime('%H:%M:%S.') + '%03d' % (want.microsecond // 1000):
        bad.append('stamp %d: %s %s %s' % (t['millis'], t['stamp'], t['date'], t['time']))
print('\n'.join(bad) if bad else 'ok')
)";

// Mismatches show in the output and not in the exit status. The status catches a script that
// stopped early, for example on text that is not valid JSON.
TEST(CdcJsonTextTest, PythonReadsEveryPieceBack) {
  TempDir dir;
  dir.Write("doc.json", Document());
  int status = -1;
  const std::string out = RunPython(kCheck, {dir.File("doc.json")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "ok\n");
}

TEST(CdcJsonTextTest, ControlBytesAreEscapedAndIntervalsAreDurations) {
  std::string text;
  AppendJsonString(&text, std::string("a\x01\x1f\x7f\n", 5));
  EXPECT_EQ(text, "\"a\\u0001\\u001f\\u007f\\n\"");
  EXPECT_EQ(IntervalText(0), "P0Y0M0DT0H0M0S");
  // 90061000 ms is 86400000 + 3600000 + 60000 + 1000: one day, one hour, one minute and one
  // second. A negative interval carries a single sign before the P.
  EXPECT_EQ(IntervalText(90061000), "P0Y0M1DT1H1M1S");
  EXPECT_EQ(IntervalText(-3600000), "-P0Y0M0DT1H0M0S");
  std::string out;
  // This stamp is 46800001 ms past the largest one that Document expects to convert, and lies
  // outside the accepted range.
  EXPECT_FALSE(TimestampText(32536846800000, &out));
  // So large a day count would overflow 64 bits if turned into milliseconds, so it has to be
  // refused.
  EXPECT_FALSE(DateText(std::numeric_limits<int64_t>::max(), &out));
}

}  // namespace
}  // namespace tesk
